/*
 * Replaces a photo's subject tags by hand and lists them with the subjects' names. Both setters go
 * through the same replace function, which commits the tags for one photo, and then set that
 * photo's status in a separate write. The status depends only on whether the given list is empty.
 * The writer is held across both steps, so the connection is not handed back between the tags and
 * their status.
 */
#include "commands/review/photo_subjects.h"

#include "core/json_optional.h"
#include "db/pool.h"
#include "db/row_reader.h"
#include "db/transaction.h"
#include "processing/detect/job_photo_status.h"

namespace quillmar::commands {

using namespace quillmar::processing;

namespace {

// An empty list means the tags were cleared, which puts the photo back to pending instead of
// marking it as matched with nobody.
const char* status_for(const std::vector<int64_t>& subject_ids) {
  return subject_ids.empty() ? "pending" : "matched";
}

// Positions follow the select list in cmd_processing_list_photo_subjects; the last two come from
// the joined subject.
Result<PhotoSubjectEntry> read_entry(const db::Statement& row) {
  db::RowReader r(row);
  PhotoSubjectEntry e;
  e.id = r.integer(0);
  e.photo_id = r.integer(1);
  e.subject_id = r.integer(2);
  e.confidence = r.opt_real(3);
  e.source = r.text(4);
  e.subject_external_id = r.text(5);
  e.subject_display_name = r.text(6);
  return r.finish(std::move(e));
}

}  // namespace

Json to_json(const PhotoSubjectEntry& e) {
  Json j = Json::object();
  j["id"] = e.id;
  j["photo_id"] = e.photo_id;
  j["subject_id"] = e.subject_id;
  j["confidence"] = json_or_null(e.confidence);
  j["source"] = e.source;
  j["subject_external_id"] = e.subject_external_id;
  j["subject_display_name"] = e.subject_display_name;
  return j;
}

Status replace_photo_subjects(db::Connection& conn, int64_t photo_id,
                              const std::vector<int64_t>& subject_ids) {
  // Begun before the delete, so an early return from a failed insert leaves the transaction
  // uncommitted.
  auto tx = QTRY(db::Transaction::begin(conn));
  QTRY_VOID(conn.exec_params("DELETE FROM photo_subjects WHERE photo_id = ?1", photo_id));
  // One prepared statement serves the whole list. Confidence is not among its columns, as a hand
  // tag has no score to store.
  auto insert = QTRY(
      conn.cached("INSERT INTO photo_subjects (photo_id, subject_id, source) VALUES (?1, ?2, ?3)"));
  for (int64_t subject : subject_ids) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // must come before the bind on every pass. Ids are inserted as given, with no removal of
    // duplicates here.
    insert->reset();
    insert->bind_all(photo_id, subject, "manual");
    QTRY_VOID(insert->run());
  }
  return tx.commit();
}

// The status follows the photo's commit as a statement of its own.
Result<Json> cmd_processing_set_photo_subjects(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto photo_id = QTRY(ctx.arg<int64_t>("photoId"));
  auto subject_ids = QTRY(ctx.arg<std::vector<int64_t>>("subjectIds"));
  auto w = pool->writer();
  // The tags are already committed when the status is written. If the status write fails, the
  // command returns an error but the new tags remain.
  QTRY_VOID(replace_photo_subjects(*w, photo_id, subject_ids));
  QTRY_VOID(processing::set_job_photo_status(*w, photo_id, status_for(subject_ids), std::nullopt,
                                             std::nullopt));
  return nullptr;
}

// One hold for all photos; the first failure stops, photos before it keep their change.
Result<Json> cmd_processing_set_photo_subjects_bulk(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto photo_ids = QTRY(ctx.arg<std::vector<int64_t>>("photoIds"));
  auto subject_ids = QTRY(ctx.arg<std::vector<int64_t>>("subjectIds"));
  // The same subject list goes to every photo, so the status is worked out once.
  const char* status = status_for(subject_ids);
  auto w = pool->writer();
  // With photos 1, 2 and 3 and a failure on 2, photo 1 keeps its new tags and 3 is untouched. An
  // empty photo list writes nothing and still succeeds.
  for (int64_t photo_id : photo_ids) {
    QTRY_VOID(replace_photo_subjects(*w, photo_id, subject_ids));
    QTRY_VOID(processing::set_job_photo_status(*w, photo_id, status, std::nullopt, std::nullopt));
  }
  return nullptr;
}

Result<Json> cmd_processing_list_photo_subjects(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto photo_id = QTRY(ctx.arg<int64_t>("photoId"));
  std::vector<PhotoSubjectEntry> rows;
  {
    auto w = pool->writer();
    // The statement is cached on the connection, so it is used and fully read inside the hold.
    // Sorting ignores ASCII case, so "adams" comes before "Baker".
    auto st = QTRY(w->cached(
        "SELECT ps.id, ps.photo_id, ps.subject_id, ps.confidence, ps.source, s.external_id, "
        "s.display_name FROM photo_subjects ps JOIN subjects s ON s.id = ps.subject_id WHERE "
        "ps.photo_id = ?1 ORDER BY s.display_name COLLATE NOCASE"));
    st->bind(1, photo_id);
    rows = QTRY(db::collect_rows(*st, read_entry));
  }
  Json out = Json::array();
  for (const auto& e : rows) out.push_back(to_json(e));
  return out;
}

}  // namespace quillmar::commands
