/*
 * Finds the photo a detection belongs to, has its file stamped and then asks for its catalogue
 * entry to be refreshed. The overloads feed one another: the first resolves the ExifTool path, the
 * second ends without one or wraps the stamping in a callback, and the last does the work. A
 * failed stamping ends the step before the refresh, so only a stamped file is refreshed.
 */
#include "processing/embed/embed_on_confirm.h"

#include "catalog/refresh.h"
#include "core/log.h"
#include "exif/exiftool_path.h"
#include "templates/stamping.h"

namespace quillmar::processing {

namespace {
constexpr std::string_view kLog = "quillmar_desktop_lib::commands::processing";
}  // namespace

void embed_on_confirm(db::DbPool& pool, const AppHandle& app, int64_t detection_id) {
  embed_on_confirm(pool, app, exif::resolve_exiftool_path(app), detection_id);
}

void embed_on_confirm(db::DbPool& pool, const AppHandle& app,
                      const Result<std::filesystem::path>& exiftool, int64_t detection_id) {
  if (!exiftool) return;
  embed_on_confirm(pool, app, detection_id, [&](int64_t photo_id) {
    return templates::stamp_photo_metadata(pool, *exiftool, photo_id);
  });
}

void embed_on_confirm(db::DbPool& pool, const AppHandle& app, int64_t detection_id,
                      const PhotoStamper& stamp) {
  std::optional<int64_t> photo_id;
  {
    // The scope gives the writer back before the stamping, which is handed the same pool and runs
    // without this hold.
    auto w = pool.writer();
    auto found = w->query_optional(
        "SELECT photo_id FROM face_detections WHERE id = ?1",
        [](db::Statement& st) { return st.int64(0); }, detection_id);
    // The outer layer is a failed query, the inner one a missing row; both end the step without a
    // warning.
    if (!found || !*found) return;
    photo_id = **found;
  }
  auto stamped = stamp(*photo_id);
  if (!stamped) {
    LOG_WARN(kLog, "embed-on-confirm failed for photo {}: {}", *photo_id,
             stamped.error().outermost());
    return;
  }
  std::string path;
  {
    auto w = pool.writer();
    auto found = w->query_optional(
        "SELECT file_path FROM job_photos WHERE id = ?1",
        [](db::Statement& st) { return st.text(0); }, *photo_id);
    if (!found || !*found) return;
    path = **found;
  }
  auto refreshed = catalog::refresh_catalog_asset_after_metadata_write(app, {path});
  if (!refreshed)
    LOG_WARN(kLog, "catalog refresh after embed failed: {}", refreshed.error().chain());
}

}  // namespace quillmar::processing
