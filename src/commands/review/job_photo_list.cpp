/*
 * Reads a job's photo rows and their status totals and shapes both as JSON. Rows are copied out
 * while the writer is held, and the JSON is built after that block ends, so a large job does not
 * keep the writer longer than the query needs.
 */
#include "commands/review/job_photo_list.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "core/json_record.h"
#include "db/pool.h"
#include "db/row_reader.h"

namespace quillmar::commands {

using namespace quillmar::processing;

Json to_json(const JobPhoto& p) {
  // The 12 matches the number of add calls below; change both together.
  JsonRecord j(12);
  j.add("id", p.id);
  j.add("job_id", p.job_id);
  j.add("file_path", p.file_path);
  j.add("file_hash", p.file_hash);
  j.add("detected_subject_id", p.detected_subject_id);
  j.add("match_confidence", p.match_confidence);
  j.add("stamped_values", p.stamped_values);
  j.add("status", p.status);
  j.add("error_message", p.error_message);
  j.add("processed_at", p.processed_at);
  j.add("ocr_miss_visible_jersey", p.ocr_miss_visible_jersey);
  j.add("excluded_from_calibration", p.excluded_from_calibration);
  return std::move(j).take();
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
  // Built on the first call and reused by later ones. read_job_photo_row reads the columns this
  // list selects, so the two have to agree.
  static const std::string sql =
      fmt::format("SELECT {} FROM job_photos WHERE job_id = ?1 ORDER BY file_path",
                  processing::JOB_PHOTO_COLUMNS);
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto job_id = QTRY(ctx.arg<int64_t>("jobId"));
  std::vector<processing::JobPhoto> photos;
  {
    auto w = pool->writer();
    auto st = QTRY(w->cached(sql));
    st->bind(1, job_id);
    photos = QTRY(db::collect_rows(*st, processing::read_job_photo_row));
  }
  Json out = json_array_for(photos.size());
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
  // Pairs each status text with the counter it fills; a counter whose status has no row stays 0.
  std::pair<const char*, int64_t*> known[] = {
      {"pending", &c.pending},     {"matched", &c.matched}, {"embedded", &c.embedded},
      {"unmatched", &c.unmatched}, {"error", &c.error},     {"skipped", &c.skipped}};
  for (const auto& [status, n] : rows) {
    // GROUP BY yields one row per status, so a counter is assigned while the total adds up. Rows
    // of pending 3, matched 2 and an unknown text 1 give total 6, pending 3 and matched 2.
    c.total += n;
    for (auto& [name, counter] : known)
      if (status == name) *counter = n;
  }
  return to_json(c);
}

}  // namespace quillmar::commands
