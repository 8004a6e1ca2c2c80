/*
 * Answers with a path the page can show for a photo: the photo's own path, or a JPEG in the cache
 * folder that is rendered when none is there yet. The cache name is worked out from the path and
 * edge length before any rendering, so a repeat request ends at the existence check. Errors travel
 * as plain strings until the commands turn them into failed results.
 */
#include "commands/browse/thumbnail.h"

#include <fmt/format.h>

#include <filesystem>
#include <optional>

#include "catalog/browse_cache.h"
#include "commands/page_path.h"
#include "core/blocking_task.h"
#include "core/text.h"
#include "exif/exiftool_path.h"
#include "image/preview_maker.h"
#include "platform/catalog_fs.h"

namespace quillmar::commands {

namespace fs = std::filesystem;

namespace {

// The path goes out as JSON text, so one that is not valid UTF-8 becomes an error here.
tl::expected<std::string, std::string> as_text(const fs::path& path) {
  if (utf8_error(path.string())) return tl::unexpected(std::string("thumbnail path not UTF-8"));
  return path.string();
}

}  // namespace

bool gets_browse_thumbnail(const std::string& path) {
  std::string ext = ascii_lower(catalog::file_extension(path));
  return ext == "jpg" || ext == "jpe" || ext == "png" || ext == "jpeg" || ext == "jfif" ||
         is_raw_extension(ext);
}

tl::expected<std::string, std::string> browse_thumbnail(const AppHandle& app,
                                                        const std::string& path) {
  if (!gets_browse_thumbnail(path)) return path;
  auto dir = catalog::app_data_subdir(app, kThumbsFolder);
  if (!dir) return tl::unexpected(dir.error());
  auto name = catalog::preview_cache_file_name(path, kThumbEdge);
  if (!name) return tl::unexpected(name.error());
  fs::path cached = *dir / *name;
  // A hit returns before ExifTool is looked up, so a raw file's cached thumbnail still shows when
  // ExifTool cannot be found.
  if (platform::path_answers(cached)) return as_text(cached);

  std::optional<fs::path> exiftool;
  if (is_raw_extension(catalog::file_extension(path))) {
    // Without ExifTool a raw file fails here, before a render is started; for JPEG and PNG the
    // maker gets an empty option.
    auto found = exif::resolve_exiftool_path(app);
    if (!found) return tl::unexpected(found.error().outermost());
    exiftool = *found;
  }
  // The preview maker writes a temporary file and renames it, so a render cut short never
  // leaves a partial JPEG under the cache name.
  auto made = run_blocking(app, "thumbnail task join: ", [&] {
    return image::make_preview(path, cached, exiftool, kThumbEdge, kThumbQuality);
  });
  if (!made) return tl::unexpected(made.error());
  return as_text(cached);
}

Result<Json> cmd_browse_thumbnail(CommandContext& ctx) {
  auto path = QTRY(ctx.arg<PagePath>("filePath")).str();
  auto answer = browse_thumbnail(ctx.app(), path);
  if (!answer) return fail(answer.error());
  return *answer;
}

Result<Json> cmd_browse_preview(CommandContext& ctx) {
  auto path = QTRY(ctx.arg<PagePath>("filePath")).str();
  auto answer = catalog::make_browse_preview(ctx.app(), path);
  if (!answer) return fail(answer.error());
  return *answer;
}

}  // namespace quillmar::commands
