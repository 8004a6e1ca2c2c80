/*
 * Makes the thumb and preview JPEGs that an asset lacks and records them in the database.
 * ensure_asset_derivatives works out both paths from the content hash, hands the missing ones to
 * the image code and writes rows only once that has succeeded. The writer is taken separately for
 * each statement and is not held while the images are made.
 */
#include "catalog/derivatives.h"

#include <fmt/format.h>

#include "catalog/model.h"
#include "core/photo_kind.h"
#include "core/text.h"
#include "image/make_derivatives.h"
#include "platform/catalog_fs.h"

namespace quillmar::catalog {

// A hash starting "ab12" goes to the folder "ab", so hexadecimal hashes spread over at most 256
// folders.
Result<std::filesystem::path> derivative_dir(const AppHandle& app, std::string_view content_hash) {
  auto data = app.data_dir();
  if (!data) return fail(std::move(data).error().context("resolving app data dir"));
  auto dir = *data / kDerivativesFolder / std::string(content_hash.substr(0, 2));
  auto made = platform::create_folders(dir);
  if (!made) return fail(std::move(made).error().context("creating " + dir.string()));
  return dir;
}

std::filesystem::path thumb_file_name(std::string_view content_hash) {
  return std::string(content_hash) + "-t.jpg";
}
std::filesystem::path preview_file_name(std::string_view content_hash) {
  return std::string(content_hash) + "-p.jpg";
}

Status record_preview_derivative(db::DbPool& pool, int64_t asset_id, const std::string& path,
                                 int64_t bytes, uint32_t long_edge, uint8_t quality) {
  auto w = pool.writer();
  return upsert_derivative(*w, asset_id, "preview", path, bytes, long_edge, quality);
}

Status record_thumb_derivative(db::DbPool& pool, int64_t asset_id, const std::string& path,
                               int64_t bytes) {
  auto w = pool.writer();
  return upsert_derivative(*w, asset_id, "thumb", path, bytes, kThumbLongEdge, kThumbQuality);
}

// A width of 6000 already stored stays whatever is passed in, but updated_at moves on either way.
Status fill_asset_dimensions(db::DbPool& pool, int64_t asset_id, uint32_t width, uint32_t height) {
  auto w = pool.writer();
  QTRY_VOID(w->exec_params(
      "UPDATE cat_assets SET width = COALESCE(width, ?1), height = COALESCE(height, ?2), "
      "updated_at = CURRENT_TIMESTAMP WHERE id = ?3",
      static_cast<int64_t>(width), static_cast<int64_t>(height), asset_id));
  return {};
}

namespace {

// Refuses such a path instead of replacing the bad bytes, since altered text would no longer name
// the file.
Result<std::string> utf8_path_text(const std::filesystem::path& p) {
  std::string text = p.string();
  if (!is_valid_utf8(text)) return fail("derivative path not UTF-8");
  return text;
}

}  // namespace

// has_thumb and has_preview are taken on the caller's word; the disk is not checked here for
// existing files.
Result<DerivativeOutcome> ensure_asset_derivatives(
    const AppHandle& app, db::DbPool& pool, int64_t asset_id, std::string_view content_hash,
    const std::filesystem::path& render_path, bool has_thumb, bool has_preview,
    const std::optional<std::filesystem::path>& exiftool, const PreviewSettings& settings) {
  std::optional<std::filesystem::path> tool;
  // The tool is passed on only for a raw render file; for other kinds it stays empty.
  if (classify_photo_extension(render_path.string()) == PhotoFileKind::Raw) tool = exiftool;
  auto dir = QTRY(derivative_dir(app, content_hash));
  const auto thumb_path = dir / thumb_file_name(content_hash);
  const auto preview_path = dir / preview_file_name(content_hash);

  // An empty target means that the asset has that kind already: it is neither made nor recorded
  // below.
  std::optional<image::DerivativeTarget> preview, thumb;
  if (!has_preview)
    preview = image::DerivativeTarget{preview_path, settings.preview_dim, settings.preview_quality};
  if (!has_thumb) thumb = image::DerivativeTarget{thumb_path, kThumbLongEdge, kThumbQuality};

  // Exactly one of the two is given: a preview target to make, or the path of the existing preview
  // as the last argument.
  auto made = has_preview
                  ? image::make_derivatives(render_path, tool, std::nullopt, thumb, preview_path)
                  : image::make_derivatives(render_path, tool, preview, thumb, std::nullopt);
  // Returned as a value and not as an error, so the caller can note the message and still count
  // the group as ingested.
  if (!made) return DerivativeOutcome(made.error());

  if (preview) {
    auto text = QTRY(utf8_path_text(preview_path));
    int64_t bytes = static_cast<int64_t>(platform::file_size_or_zero(preview_path));
    QTRY_VOID(record_preview_derivative(pool, asset_id, text, bytes, settings.preview_dim,
                                        settings.preview_quality));
  }
  if (thumb) {
    auto text = QTRY(utf8_path_text(thumb_path));
    int64_t bytes = static_cast<int64_t>(platform::file_size_or_zero(thumb_path));
    QTRY_VOID(record_thumb_derivative(pool, asset_id, text, bytes));
  }
  // Runs even when only one of the two was made, so an asset still without dimensions gets them
  // then.
  QTRY_VOID(fill_asset_dimensions(pool, asset_id, made->width, made->height));
  return DerivativeOutcome{};
}

}  // namespace quillmar::catalog
