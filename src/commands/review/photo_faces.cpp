/*
 * Serves two read-only lists that share one path: a command supplies its SQL, the name of its id
 * argument and a row reader, and a common template does the rest. The template binds the id,
 * collects typed rows while holding the writer, then turns them into JSON after letting it go. The
 * readers address columns by position, so each select list and its reader must change together. An
 * id with no rows yields an empty array, not an error.
 */
#include "commands/review/photo_faces.h"

#include <fmt/format.h>

#include <vector>

#include "core/json_optional.h"
#include "db/pool.h"
#include "db/row_reader.h"

namespace quillmar::commands {

namespace {

// Positions follow kFaceDetectionColumns in the header; inserting a column there shifts every
// index after it.
Result<FaceDetection> read_detection(const db::Statement& row) {
  db::RowReader r(row);
  FaceDetection d;
  d.id = r.integer(0);
  d.photo_id = r.integer(1);
  // A box value that reads as absent becomes 0, so the JSON carries a number for it. Quality and
  // confidence stay optional, which keeps "not measured" distinct from a real 0.
  d.bbox_x = r.opt_real(2, false).value_or(0);
  d.bbox_y = r.opt_real(3, false).value_or(0);
  d.bbox_w = r.opt_real(4, false).value_or(0);
  d.bbox_h = r.opt_real(5, false).value_or(0);
  d.quality = r.opt_real(6);
  d.matched_subject_id = r.opt_integer(7);
  d.match_confidence = r.opt_real(8);
  d.match_source = r.text(9);
  d.created_at = r.text(10);
  return r.finish(std::move(d));
}

// Positions follow the select list in cmd_processing_archive_for_subject: the first five come from
// the photo, the last two from its job.
Result<SubjectArchiveEntry> read_archive_entry(const db::Statement& row) {
  db::RowReader r(row);
  SubjectArchiveEntry e;
  e.photo_id = r.integer(0);
  e.job_id = r.integer(1);
  e.file_path = r.text(2);
  e.status = r.text(3);
  e.processed_at = r.opt_text(4);
  e.job_name = r.text(5);
  e.job_external_id = r.text(6);
  return r.finish(std::move(e));
}

// Runs `sql` with ?1 = the id argument `key` on a fresh statement under the writer's hold.
template <class Read>
Result<Json> list_by_id(CommandContext& ctx, std::string_view key, const std::string& sql,
                        Read read) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto id = QTRY(ctx.arg<int64_t>(key));
  using Row = typename std::invoke_result_t<Read, const db::Statement&>::value_type;
  // The rows are declared outside the block so that they outlive the statement and the hold. The
  // row type is deduced from what the reader returns, and it also picks the to_json overload
  // below.
  std::vector<Row> rows;
  {
    auto w = pool->writer();
    auto st = QTRY(w->prepare(sql));
    st.bind(1, id);
    rows = QTRY(db::collect_rows(st, read));
  }
  Json out = Json::array();
  for (const auto& row : rows) out.push_back(to_json(row));
  return out;
}

}  // namespace

// Absent optionals are written as explicit nulls, so the keys are the same for every detection.
Json to_json(const FaceDetection& d) {
  Json j = Json::object();
  j["id"] = d.id;
  j["photo_id"] = d.photo_id;
  j["bbox_x"] = d.bbox_x;
  j["bbox_y"] = d.bbox_y;
  j["bbox_w"] = d.bbox_w;
  j["bbox_h"] = d.bbox_h;
  j["quality"] = json_or_null(d.quality);
  j["matched_subject_id"] = json_or_null(d.matched_subject_id);
  j["match_confidence"] = json_or_null(d.match_confidence);
  j["match_source"] = d.match_source;
  j["created_at"] = d.created_at;
  return j;
}

Json to_json(const SubjectArchiveEntry& e) {
  Json j = Json::object();
  j["photo_id"] = e.photo_id;
  j["job_id"] = e.job_id;
  j["file_path"] = e.file_path;
  j["status"] = e.status;
  j["processed_at"] = json_or_null(e.processed_at);
  j["job_name"] = e.job_name;
  j["job_external_id"] = e.job_external_id;
  return j;
}

Result<Json> cmd_processing_list_face_detections(CommandContext& ctx) {
  // Formatted once, on the first call, and reused after that; this works because the text depends
  // on nothing in the request.
  static const std::string sql = fmt::format(
      "SELECT {} FROM face_detections WHERE photo_id = ?1 ORDER BY id", kFaceDetectionColumns);
  return list_by_id(ctx, "photoId", sql, read_detection);
}

// Newest shoot first (undated jobs last), then paths in byte order.
Result<Json> cmd_processing_archive_for_subject(CommandContext& ctx) {
  // The inner joins mean a tag is listed only while both its photo and that photo's job exist.
  static const std::string sql =
      "SELECT jp.id, jp.job_id, jp.file_path, jp.status, jp.processed_at, j.name, j.external_id "
      "FROM photo_subjects ps JOIN job_photos jp ON jp.id = ps.photo_id JOIN jobs j ON j.id = "
      "jp.job_id WHERE ps.subject_id = ?1 ORDER BY j.shoot_date DESC, jp.file_path";
  return list_by_id(ctx, "subjectId", sql, read_archive_entry);
}

}  // namespace quillmar::commands
