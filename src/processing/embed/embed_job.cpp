#include "processing/embed/embed_job.h"

#include "catalog/refresh.h"
#include "core/log.h"
#include "processing/detect/job_photo_status.h"

namespace quillmar::processing {

namespace {

constexpr std::string_view kLog = "quillmar_desktop_lib::processing::pipeline";

constexpr std::string_view kSelectPhotos =
    "SELECT DISTINCT jp.id FROM job_photos jp JOIN photo_subjects ps ON ps.photo_id = jp.id "
    "WHERE jp.job_id = ?1 ORDER BY jp.file_path";

void refresh(const AppHandle& app, const std::vector<std::string>& paths) {
  auto done = catalog::refresh_catalog_asset_after_metadata_write(app, paths);
  if (!done) LOG_WARN(kLog, "catalog refresh after embed_job failed: {}", done.error().chain());
}

Json progress(int64_t job_id, uint64_t total, uint64_t completed, const std::string& path,
              const std::optional<std::string>& error) {
  Json p = Json::object();
  p["job_id"] = job_id;
  p["total"] = total;
  p["completed"] = completed;
  p["current_path"] = path;
  p["current_status"] = error ? "error" : "embedded";
  p["error_message"] = error ? Json(*error) : Json(nullptr);
  return p;
}

}  // namespace

Json to_json(const EmbedJobResult& r) {
  Json j = Json::object();
  j["total"] = r.total;
  j["embedded"] = r.embedded;
  j["errored"] = r.errored;
  j["skipped"] = r.skipped;
  return j;
}

Result<EmbedJobResult> run_embed_job(db::DbPool& pool, const AppHandle& app, int64_t job_id,
                                     const PhotoStamper& stamp) {
  std::vector<int64_t> ids;
  {
    auto w = pool.writer();
    ids = QTRY(w->query_all(
        kSelectPhotos, [](db::Statement& st) { return st.int64(0); }, job_id));
  }
  EmbedJobResult result;
  result.total = ids.size();
  std::vector<std::string> written;
  uint64_t completed = 0;
  for (int64_t id : ids) {
    std::string path;
    {
      auto w = pool.writer();
      auto read = w->query_optional(
          "SELECT file_path FROM job_photos WHERE id = ?1",
          [](db::Statement& st) { return st.text(0); }, id);
      if (read && *read) path = **read;
    }
    ++completed;
    auto stamped = stamp(id);
    if (!stamped) {
      std::string message = stamped.error().outermost();
      {
        auto w = pool.writer();
        (void)set_job_photo_status(*w, id, "error", message, std::nullopt);
      }
      app.emit("processing-progress", progress(job_id, result.total, completed, path, message));
      ++result.errored;
      continue;
    }
    std::string values = templates::stamp_result_json(*stamped).dump();
    Status recorded;
    {
      auto w = pool.writer();
      recorded = set_job_photo_status(*w, id, "embedded", std::nullopt, values);
    }
    if (!recorded) {
      // The files already written must not keep stale hashes and people in the catalogue.
      refresh(app, written);
      return tl::unexpected<Error>(std::move(recorded).error());
    }
    written.push_back(path);
    app.emit("processing-progress", progress(job_id, result.total, completed, path, std::nullopt));
    ++result.embedded;
  }
  refresh(app, written);
  return result;
}

}  // namespace quillmar::processing
