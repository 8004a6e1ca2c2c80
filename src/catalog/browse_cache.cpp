/*
 * Finds or makes the JPEG previews that stand in for raw photos, leaving other files as they are.
 * Both entry points build the same cache path from the source's path, time, size and the preview
 * edge, so either reuses what the other made. A source whose time or size changes gets a new name,
 * which is why a file already at the path is used without further comparison.
 */
#include "catalog/browse_cache.h"

#include <fmt/format.h>

#include "catalog/cache_key.h"
#include "core/blocking_task.h"
#include "core/log.h"
#include "core/text.h"
#include "exif/exiftool_path.h"
#include "image/preview_maker.h"
#include "platform/catalog_fs.h"

namespace quillmar::catalog {

namespace fs = std::filesystem;

// Only the last suffix counts and its case is kept: "a.tar.gz" gives "gz", while ".raw", "photo."
// and suffixes that are not UTF-8 give an empty string.
std::string file_extension(const fs::path& path) {
  std::string name = path.filename().string();
  if (name == "..") return {};
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  if (utf8_error(ext)) return {};
  return ext;
}

tl::expected<fs::path, std::string> app_data_subdir(const AppHandle& app, std::string_view name) {
  auto base = app.cache_dir();
  if (!base)
    return tl::unexpected(fmt::format("resolving cache dir: {}", base.error().outermost()));
  fs::path dir = *base / std::string(name);
  auto made = platform::create_folders(dir);
  if (!made)
    return tl::unexpected(fmt::format("creating {}: {}", dir.string(), made.error().outermost()));
  return dir;
}

tl::expected<std::string, std::string> preview_cache_file_name(const fs::path& source,
                                                               uint32_t long_edge) {
  auto info = platform::file_info(source, true);
  if (!info)
    return tl::unexpected(fmt::format("stat {}: {}", source.string(), info.error().outermost()));
  // Times before 1970 count as 0, and parts of a millisecond are cut: 5 s and 1,999,999 ns give
  // 5001.
  uint64_t millis = 0;
  if (info->mtime_sec >= 0)
    millis = static_cast<uint64_t>(info->mtime_sec) * 1000 +
             static_cast<uint64_t>(info->mtime_nsec / 1000000);
  // The byte 0xFF cannot occur in UTF-8, so it marks where the path ends. Changing the order or
  // width of these fields renames the previews, and existing ones are no longer found.
  SipHash13 h;
  h.write(utf8_lossy(source.string())).write(std::string_view("\xFF", 1));
  h.write_u128(0, millis).write_u64(info->size).write_u32(long_edge);
  auto key = h.finish();
  if (!key) return tl::unexpected(key.error().outermost());
  return fmt::format("{:016x}.jpg", *key);
}

namespace {

constexpr std::string_view kBrowseTarget = "quillmar_desktop_lib::commands::browse_thumbs";

// The cache path for a raw file, without making anything: the folder and the file name.
tl::expected<fs::path, std::string> cache_path_for(const AppHandle& app, const fs::path& source) {
  // This step may create the folder; the preview file itself is not written here.
  auto dir = app_data_subdir(app, kBrowsePreviewsFolder);
  if (!dir) return tl::unexpected(dir.error());
  auto name = preview_cache_file_name(source, kBrowsePreviewEdge);
  if (!name) return tl::unexpected(name.error());
  return *dir / *name;
}

bool is_raw_path(const fs::path& path) {
  return is_raw_extension(file_extension(path));
}

}  // namespace

// Passes no error on: when a step fails, a warning is logged and the pipeline gets the original
// file. The conversion runs on the calling thread.
fs::path preview_path_for_pipeline(const AppHandle& app, const fs::path& source) {
  if (!is_raw_path(source)) return source;
  auto made = [&]() -> tl::expected<fs::path, std::string> {
    auto cached = cache_path_for(app, source);
    if (!cached) return cached;
    if (platform::path_taken(*cached)) return cached;
    auto exiftool = exif::resolve_exiftool_path(app);
    if (!exiftool) return tl::unexpected(exiftool.error().outermost());
    auto size =
        image::make_preview(source, *cached, *exiftool, kBrowsePreviewEdge, kBrowsePreviewQuality);
    if (!size) return tl::unexpected(size.error());
    return cached;
  }();
  if (made) return *made;
  LOG_WARN(kBrowseTarget, "preview_path_for_pipeline: {} \xE2\x80\x94 using original: {}",
           source.string(), made.error());
  return source;
}

// Unlike the pipeline's variant, this returns errors to the caller and converts through
// run_blocking.
tl::expected<std::string, std::string> make_browse_preview(const AppHandle& app,
                                                           const std::string& source) {
  if (!is_raw_path(source)) return source;
  auto cached = cache_path_for(app, source);
  if (!cached) return tl::unexpected(cached.error());
  auto as_text = [](const fs::path& p) -> tl::expected<std::string, std::string> {
    std::string text = p.string();
    if (!is_valid_utf8(text)) return tl::unexpected(std::string("preview path not UTF-8"));
    return text;
  };
  if (platform::path_taken(*cached)) return as_text(*cached);
  auto exiftool = exif::resolve_exiftool_path(app);
  if (!exiftool) return tl::unexpected(exiftool.error().outermost());
  fs::path dest = *cached;
  fs::path tool = *exiftool;
  // The lambda holds references to locals, so they must outlive the task; run_blocking hands back
  // its result, so the task has ended by then.
  auto size = run_blocking(app, "preview task join: ", [&] {
    return image::make_preview(source, dest, tool, kBrowsePreviewEdge, kBrowsePreviewQuality);
  });
  if (!size) return tl::unexpected(size.error());
  return as_text(dest);
}

}  // namespace quillmar::catalog
