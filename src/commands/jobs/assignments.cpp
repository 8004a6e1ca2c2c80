/*
 * Stores which subjects are enrolled in which job, and lists, creates, changes and deletes these
 * rows for the page. Payloads are decoded into structs first, then the SQL runs on the pool's
 * writer inside a narrow block, and the JSON is built from copies after the writer is released.
 * Single create and update read their row back on the same writer, so the answer shows what the
 * database stored. The bulk create runs in one transaction and reports per item instead of failing
 * as a whole.
 */
#include "commands/jobs/assignments.h"

#include <fmt/format.h>

#include "core/json_optional.h"
#include "db/pool.h"
#include "db/row_reader.h"
#include "db/transaction.h"

namespace quillmar::commands {

namespace {

// Shared by the single and the bulk create. The id and created_at are left to the database, which
// is why a create reads its row back.
constexpr std::string_view kInsert =
    "INSERT INTO job_assignments (job_id, subject_id, stamp_value, secondary_code) VALUES (?1, "
    "?2, ?3, ?4)";

// An absent row is an empty optional; the callers word their own error for it. The indexes below
// follow the SELECT's column order.
Result<std::optional<JobAssignment>> find_assignment(db::Connection& conn, int64_t id) {
  auto st = QTRY(
      conn.cached("SELECT id, job_id, subject_id, stamp_value, secondary_code, created_at FROM "
                  "job_assignments WHERE id = ?1"));
  st->bind(1, id);
  return db::first_row(*st, [](const db::Statement& row) {
    db::RowReader r(row);
    JobAssignment a;
    a.id = r.integer(0);
    a.job_id = r.integer(1);
    a.subject_id = r.integer(2);
    a.stamp_value = r.text(3);
    a.secondary_code = r.opt_text(4);
    a.created_at = r.text(5);
    return r.finish(std::move(a));
  });
}

// Its indexes follow the SELECT in cmd_assignments_list_for_job, where columns 5 and 6 come from
// the subjects table.
Result<AssignmentWithSubject> read_with_subject(const db::Statement& row) {
  db::RowReader r(row);
  AssignmentWithSubject a;
  a.id = r.integer(0);
  a.job_id = r.integer(1);
  a.subject_id = r.integer(2);
  a.stamp_value = r.text(3);
  a.secondary_code = r.opt_text(4);
  a.subject_external_id = r.text(5);
  a.subject_display_name = r.text(6);
  return r.finish(std::move(a));
}

// The changed row count is dropped: an insert that succeeds has added its one row.
Status insert(db::Connection& conn, const NewAssignment& a) {
  return conn.exec_params(kInsert, a.job_id, a.subject_id, a.stamp_value, a.secondary_code)
      .map([](int) {});
}

// The request's own statements, inside its transaction. Counts always add up to the items.
Result<BulkAssignResult> bulk_insert(db::Connection& conn, int64_t job_id,
                                     const std::vector<NewAssignment>& items) {
  // For job 7, the items (7, subject 1), (7, subject 1), (8, subject 2) give created 1,
  // skipped_duplicate 1, errored 1. The second is found as a duplicate because the test sees the
  // row just inserted on this connection.
  BulkAssignResult out;
  for (const auto& item : items) {
    // Tested before any SQL, so an item of another job can never write into that job through this
    // call.
    if (item.job_id != job_id) {
      ++out.errored;
      out.errors.push_back(
          {item.subject_id, fmt::format("subject {} carries job_id {} but bulk is scoped to {}",
                                        item.subject_id, item.job_id, job_id)});
      continue;
    }
    // A failing duplicate test is dropped: the insert below then speaks for the item.
    auto duplicate = conn.query_optional(
        "SELECT 1 FROM job_assignments WHERE job_id = ?1 AND subject_id = ?2 LIMIT 1",
        [](db::Statement&) { return true; }, job_id, item.subject_id);
    // The first test is that the query worked, the second that it found a row. Duplicates are only
    // counted and get no entry in `errors`.
    if (duplicate && *duplicate) {
      ++out.skipped_duplicate;
      continue;
    }
    auto inserted = insert(conn, item);
    if (inserted) {
      ++out.created;
      continue;
    }
    // SQLite may have rolled the whole transaction back (disk full, I/O error, a trigger's
    // RAISE(ROLLBACK)): the rest would then run and commit one by one. Stop instead.
    if (conn.autocommit()) return fail(std::move(inserted).error());
    // The transaction is still open, so SQLite undid just this statement; the earlier items stay
    // and the loop goes on.
    ++out.errored;
    out.errors.push_back({item.subject_id, inserted.error().chain()});
  }
  return out;
}

}  // namespace

Json to_json(const JobAssignment& a) {
  Json j = Json::object();
  j["id"] = a.id;
  j["job_id"] = a.job_id;
  j["subject_id"] = a.subject_id;
  j["stamp_value"] = a.stamp_value;
  j["secondary_code"] = json_or_null(a.secondary_code);
  j["created_at"] = a.created_at;
  return j;
}

Json to_json(const AssignmentWithSubject& a) {
  Json j = Json::object();
  j["id"] = a.id;
  j["job_id"] = a.job_id;
  j["subject_id"] = a.subject_id;
  j["stamp_value"] = a.stamp_value;
  j["secondary_code"] = json_or_null(a.secondary_code);
  j["subject_external_id"] = a.subject_external_id;
  j["subject_display_name"] = a.subject_display_name;
  return j;
}

// `errors` has one entry for each errored item, in request order; duplicates show up only in their
// count.
Json to_json(const BulkAssignResult& r) {
  Json errors = Json::array();
  for (const auto& e : r.errors) {
    Json item = Json::object();
    item["subject_id"] = e.subject_id;
    item["message"] = e.message;
    errors.push_back(std::move(item));
  }
  Json j = Json::object();
  j["created"] = r.created;
  j["skipped_duplicate"] = r.skipped_duplicate;
  j["errored"] = r.errored;
  j["errors"] = std::move(errors);
  return j;
}

}  // namespace quillmar::commands

namespace quillmar {
Result<commands::NewAssignment> JsonDecoder<commands::NewAssignment>::decode(const Json& v) {
  // The 4 matches the number of fields read below; keep the two in step when a field is added.
  RecordReader r(v, "struct NewAssignment", 4);
  commands::NewAssignment a;
  QTRY_VOID(r.required("job_id", a.job_id));
  QTRY_VOID(r.required("subject_id", a.subject_id));
  QTRY_VOID(r.required("stamp_value", a.stamp_value));
  QTRY_VOID(r.optional("secondary_code", a.secondary_code));
  QTRY_VOID(r.finish_exact());
  return a;
}
}  // namespace quillmar

namespace quillmar {
// Carries neither job_id nor subject_id: an update cannot move an assignment to another job or
// subject.
Result<commands::UpdateAssignment> JsonDecoder<commands::UpdateAssignment>::decode(const Json& v) {
  RecordReader r(v, "struct UpdateAssignment", 3);
  commands::UpdateAssignment a;
  QTRY_VOID(r.required("id", a.id));
  QTRY_VOID(r.required("stamp_value", a.stamp_value));
  QTRY_VOID(r.optional("secondary_code", a.secondary_code));
  QTRY_VOID(r.finish_exact());
  return a;
}
}  // namespace quillmar

namespace quillmar::commands {

Result<Json> cmd_assignments_list_for_job(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto job_id = QTRY(ctx.arg<int64_t>("jobId"));
  // Declared outside the block so the rows outlive the writer and the statement. Inside, the
  // statement comes after the writer and so is destroyed before it.
  std::vector<AssignmentWithSubject> rows;
  {
    auto w = pool->writer();
    // The inner join leaves out an assignment whose subject row is missing. NOCASE folds ASCII
    // letters only, so accented capitals do not sort with their small forms.
    auto st = QTRY(w->cached(
        "SELECT a.id, a.job_id, a.subject_id, a.stamp_value, a.secondary_code, s.external_id, "
        "s.display_name FROM job_assignments a JOIN subjects s ON s.id = a.subject_id WHERE "
        "a.job_id = ?1 ORDER BY s.display_name COLLATE NOCASE"));
    st->bind(1, job_id);
    rows = QTRY(db::collect_rows(*st, read_with_subject));
  }
  Json out = Json::array();
  for (const auto& a : rows) out.push_back(to_json(a));
  return out;
}

// Has no duplicate test of its own, unlike the bulk create: a second enrolment is left to the
// table's constraints.
Result<Json> cmd_assignments_create(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto p = QTRY(ctx.arg<NewAssignment>("payload"));
  std::optional<JobAssignment> row;
  int64_t id = 0;
  {
    auto w = pool->writer();
    QTRY_VOID(insert(*w, p));
    // Must be read on the same writer before any other insert, as SQLite keeps only the
    // connection's latest rowid.
    id = w->last_insert_rowid();
    row = QTRY(find_assignment(*w, id));
  }
  if (!row) return fail(fmt::format("Assignment {} not found after insert", id));
  return to_json(*row);
}

Result<Json> cmd_assignments_create_bulk(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto job_id = QTRY(ctx.arg<int64_t>("jobId"));
  auto items = QTRY(ctx.arg<std::vector<NewAssignment>>("items"));
  BulkAssignResult result;
  {
    auto w = pool->writer();
    // Declared after the writer, so it ends first, while the connection is still held.
    auto tx = QTRY(db::Transaction::begin(*w));
    result = QTRY(bulk_insert(*w, job_id, items));
    // Reached even when single items errored, so the good ones are kept. If bulk_insert itself
    // fails, the function returns before this and no counts are answered.
    QTRY_VOID(tx.commit());
  }
  return to_json(result);
}

// Writes both values whole: a payload without secondary_code clears the stored one.
Result<Json> cmd_assignments_update(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto p = QTRY(ctx.arg<UpdateAssignment>("payload"));
  std::optional<JobAssignment> row;
  {
    auto w = pool->writer();
    QTRY_VOID(w->exec_params(
        "UPDATE job_assignments SET stamp_value = ?1, secondary_code = ?2 WHERE id = ?3",
        p.stamp_value, p.secondary_code, p.id));
    // An UPDATE that matches no row is no error in SQL, so this read is what detects an unknown
    // id.
    row = QTRY(find_assignment(*w, p.id));
  }
  if (!row) return fail(fmt::format("Assignment {} not found after update", p.id));
  return to_json(*row);
}

Result<Json> cmd_assignments_delete(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto id = QTRY(ctx.arg<int64_t>("id"));
  auto w = pool->writer();
  // Deleting an id that does not exist changes nothing and still answers null.
  QTRY_VOID(w->exec_params("DELETE FROM job_assignments WHERE id = ?1", id));
  return nullptr;
}

}  // namespace quillmar::commands
