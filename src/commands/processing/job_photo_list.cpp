/*
 * Answers two questions about a job without changing it: the full records of its photos, and how
 * many photos stand in each status. Both commands hold the writer only for the query and build the
 * JSON afterwards. A job id that matches no photos gives an empty array or zero counts, not an
 * error.
 */
#include "commands/processing/job_photo_list.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "core/json_optional.h"
#include "db/pool.h"
#include "db/row_reader.h"

namespace quillmar::processing {

Json to_json(const JobPhoto& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["job_id"] = p.job_id;
  j["file_path"] = p.file_path;
  j["file_hash"] = json_or_null(p.file_hash);
  j["detected_subject_id"] = json_or_null(p.detected_subject_id);
  j["match_confidence"] = json_or_null(p.match_confidence);
  j["stamped_values"] = json_or_null(p.stamped_values);
  j["status"] = p.status;
  j["error_message"] = json_or_null(p.error_message);
  j["processed_at"] = json_or_null(p.processed_at);
  j["ocr_miss_visible_jersey"] = p.ocr_miss_visible_jersey;
  j["excluded_from_calibration"] = p.excluded_from_calibration;
  return j;
}

Json to_json(const JobStatusCounts& c) {
  Json j = Json::object();
  j["total"] = c.total;
  j["pending"] = c.pending;
  j["matched"] = c.matched;
  j["embedded"] = c.embedded;
  j["unmatched"] = c.unmatched;
  j["error"] = c.error;
  j["skipped"] = c.skipped;
  return j;
}

// Paths in byte order, so upper case comes first.
Result<Json> cmd_processing_list_photos(CommandContext& ctx) {
  // Formatted once, on the first call, and the same text is then passed to the statement cache
  // each time.
  static const std::string sql = fmt::format(
      "SELECT {} FROM job_photos WHERE job_id = ?1 ORDER BY file_path", JOB_PHOTO_COLUMNS);
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto job_id = QTRY(ctx.arg<int64_t>("jobId"));
  std::vector<JobPhoto> photos;
  {
    auto w = pool->writer();
    auto st = QTRY(w->cached(sql));
    st->bind(1, job_id);
    photos = QTRY(db::collect_rows(*st, read_job_photo_row));
  }
  Json out = Json::array();
  for (const auto& p : photos) out.push_back(to_json(p));
  return out;
}

// A status outside the six known texts (case counts) is counted in `total` only.
Result<Json> cmd_processing_status_counts(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto job_id = QTRY(ctx.arg<int64_t>("jobId"));
  std::vector<std::pair<std::string, int64_t>> rows;
  {
    auto w = pool->writer();
    rows = QTRY(w->query_all(
        "SELECT status, COUNT(*) FROM job_photos WHERE job_id = ?1 GROUP BY status",
        [](db::Statement& s) {
          return std::pair{s.text(0), s.int64(1)};
        },
        job_id));
  }
  JobStatusCounts c;
  // Ties each status text to the address of its counter in `c`; a new status needs an entry here
  // as well as a field and a JSON key.
  std::pair<const char*, int64_t*> known[] = {
      {"pending", &c.pending},     {"matched", &c.matched}, {"embedded", &c.embedded},
      {"unmatched", &c.unmatched}, {"error", &c.error},     {"skipped", &c.skipped}};
  // GROUP BY gives one row per status, so a counter is assigned and only the total is summed. Rows
  // of pending 3, matched 2 and "Matched" 1 give total 6, pending 3 and matched 2.
  for (const auto& [status, n] : rows) {
    c.total += n;
    for (auto& [name, counter] : known)
      if (status == name) *counter = n;
  }
  return to_json(c);
}

}  // namespace quillmar::processing
