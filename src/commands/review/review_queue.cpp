/*
 * Lists face detections for review, filtered by job, engine and match source. The command turns
 * missing filters into empty values, the query builder adds a condition for each filter that is
 * set, and the rows are read into items under a hold of the writer. JSON is built after the hold
 * ends, moving strings out of the items. The select list, the reader's positions and the JSON
 * fields form one chain, so a new column has to be added to all three.
 */
#include "commands/review/review_queue.h"

#include "core/json_record.h"
#include "db/pool.h"
#include "db/row_reader.h"

namespace quillmar::commands {

namespace {

// Positions follow the select list in review_queue_query. The subject's name and external id are
// optional because its left join may find no subject.
Result<ReviewQueueItem> read_item(const db::Statement& row) {
  db::RowReader r(row);
  ReviewQueueItem it;
  it.id = r.integer(0);
  it.photo_id = r.integer(1);
  it.photo_path = r.text(2);
  // An absent box value becomes 0, while an absent quality or confidence stays null in the output.
  it.bbox_x = r.opt_real(3, false).value_or(0);
  it.bbox_y = r.opt_real(4, false).value_or(0);
  it.bbox_w = r.opt_real(5, false).value_or(0);
  it.bbox_h = r.opt_real(6, false).value_or(0);
  it.quality = r.opt_real(7);
  it.matched_subject_id = r.opt_integer(8);
  it.matched_subject_name = r.opt_text(9);
  it.matched_subject_external_id = r.opt_text(10);
  it.match_confidence = r.opt_real(11);
  it.match_source = r.text(12);
  it.iptc_persons = r.opt_text(13);
  it.ocr_miss_visible_jersey = r.flag(14);
  it.excluded_from_calibration = r.flag(15);
  it.ocr_number = r.opt_text(16);
  return r.finish(std::move(it));
}

}  // namespace

// Takes the item by value so that its strings can be moved into the record; the caller's item is
// spent afterwards. The 17 matches the number of fields added below.
Json to_json(ReviewQueueItem it) {
  JsonRecord j(17);
  j.add("id", it.id);
  j.add("photo_id", it.photo_id);
  j.add("photo_path", std::move(it.photo_path));
  j.add("bbox_x", it.bbox_x);
  j.add("bbox_y", it.bbox_y);
  j.add("bbox_w", it.bbox_w);
  j.add("bbox_h", it.bbox_h);
  j.add("quality", it.quality);
  j.add("matched_subject_id", it.matched_subject_id);
  j.add("matched_subject_name", std::move(it.matched_subject_name));
  j.add("matched_subject_external_id", std::move(it.matched_subject_external_id));
  j.add("match_confidence", it.match_confidence);
  j.add("match_source", std::move(it.match_source));
  j.add("iptc_persons", std::move(it.iptc_persons));
  j.add("ocr_miss_visible_jersey", it.ocr_miss_visible_jersey);
  j.add("excluded_from_calibration", it.excluded_from_calibration);
  j.add("ocr_number", std::move(it.ocr_number));
  return std::move(j).take();
}

db::AssembledQuery review_queue_query(std::optional<int64_t> job_id, const std::string& engine,
                                      const std::vector<std::string>& sources) {
  // The iptc names come from a subquery, so a photo with three names still gives one row per face,
  // with the names joined by commas, and NULL when there are none. The left join keeps faces that
  // have no matched subject.
  db::AssembledQuery q(
      "SELECT fd.id, fd.photo_id, jp.file_path, fd.bbox_x, fd.bbox_y, fd.bbox_w, fd.bbox_h, "
      "fd.quality, fd.matched_subject_id, s.display_name, s.external_id, fd.match_confidence, "
      "fd.match_source, ( SELECT GROUP_CONCAT(pip.iptc_name, ', ') FROM photo_iptc_persons pip "
      "WHERE pip.photo_id = fd.photo_id ) AS iptc_persons, fd.ocr_miss_visible_jersey, "
      "fd.excluded_from_calibration, fd.ocr_number FROM face_detections fd JOIN job_photos jp ON "
      "jp.id = fd.photo_id LEFT JOIN subjects s ON s.id = fd.matched_subject_id WHERE 1=1");
  // Each filter adds its text and its value together, so placeholders and bindings stay in step
  // whichever filters are present. With only an engine given, the text gains " AND fd.engine = ?"
  // and nothing for the job.
  if (job_id) q.with(" AND jp.job_id = ?", *job_id);
  if (!engine.empty()) q.with(" AND fd.engine = ?", engine);
  q.in_list(" AND fd.match_source IN (", sources);
  // SQLite sorts NULL first in ascending order, so faces without a confidence lead the queue,
  // ahead of the lowest score.
  q.text(" ORDER BY fd.match_confidence ASC");
  return q;
}

Result<Json> cmd_processing_list_review_queue(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto job_id = QTRY(ctx.opt_arg<int64_t>("jobId"));
  auto sources = QTRY(ctx.opt_arg<std::vector<std::string>>("sources"));
  auto engine = QTRY(ctx.opt_arg<std::string>("engine"));
  // An omitted engine and an empty one end up the same, as do an omitted source list and an empty
  // one.
  auto q =
      review_queue_query(job_id, engine.value_or(""), sources.value_or(std::vector<std::string>{}));
  std::vector<ReviewQueueItem> items;
  {
    auto w = pool->writer();
    auto st = QTRY(q.prepare(*w));
    items = QTRY(db::collect_rows(st, read_item));
  }
  Json out = json_array_for(items.size());
  // The loop reference is non-const so that each item can be moved from; the vector is not used
  // again after this.
  for (auto& it : items) out.push_back(to_json(std::move(it)));
  return out;
}

}  // namespace quillmar::commands
