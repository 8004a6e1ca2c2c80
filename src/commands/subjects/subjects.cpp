/*
 * Reads, writes and deletes subject rows and turns them to and from JSON. Reads build their SQL
 * with subject_select and decode rows with read_subject, so the column list and the positions
 * there must change together. Writes come in as NewSubject or UpdateSubject payloads, go to the
 * database, and are read back through get_subject on the same handle to form the answer. Deletes
 * clear a subject's assignments before the subject, in one transaction.
 */
#include "commands/subjects/subjects.h"

#include <fmt/format.h>

#include "core/json_record.h"
#include "db/pool.h"
#include "db/row_reader.h"
#include "db/transaction.h"

namespace quillmar::commands {

namespace {

// An empty jersey number is stored as NULL.
std::optional<std::string> jersey_or_null(const std::optional<std::string>& jersey) {
  // Create and update both pass the number through here, so missing and empty text end up as the
  // same stored value.
  if (!jersey || jersey->empty()) return std::nullopt;
  return jersey;
}

constexpr std::string_view kDeleteAssignments = "DELETE FROM job_assignments WHERE subject_id = ?1";
constexpr std::string_view kDeleteSubject = "DELETE FROM subjects WHERE id = ?1";
// The list travels as one JSON array in one parameter, so the statement text stays the same for
// any length and SQLite's limit on bound parameters does not come into play.
constexpr std::string_view kDeleteAssignmentsOfList =
    "DELETE FROM job_assignments WHERE subject_id IN (SELECT value FROM json_each(?1))";
constexpr std::string_view kDeleteSubjectsOfList =
    "DELETE FROM subjects WHERE id IN (SELECT value FROM json_each(?1))";

}  // namespace

std::string subject_select(std::string_view tail) {
  // A tail of "WHERE id = ?1" gives "SELECT id, external_id, … FROM subjects WHERE id = ?1".
  return fmt::format("SELECT {} FROM subjects {}", kSubjectColumns, tail);
}

Result<std::vector<Subject>> query_subjects(db::Connection& conn, const std::string& sql,
                                            int64_t param) {
  auto st = QTRY(conn.cached(sql));
  // Nothing but ?1 is bound here, so sql must not use a further parameter.
  st->bind(1, param);
  return db::collect_rows(*st, [](const db::Statement& row) { return read_subject(row); });
}

// The offsets follow kSubjectColumns one by one: a column added or moved there shifts the
// positions here. With first = 2, external_id is read from column 3. The reads are not checked
// singly; the Result comes from finish.
Result<Subject> read_subject(const db::Statement& row, int first) {
  db::RowReader r(row);
  Subject s;
  s.id = r.integer(first + 0);
  s.external_id = r.text(first + 1);
  s.display_name = r.text(first + 2);
  s.organization_id = r.integer(first + 3);
  s.grade_or_year = r.opt_text(first + 4);
  s.team_or_group = r.opt_text(first + 5);
  s.is_staff = r.flag(first + 6);
  s.notes = r.opt_text(first + 7);
  s.category_id = r.opt_integer(first + 8);
  s.subcategory_id = r.opt_integer(first + 9);
  s.thumbnail_path = r.opt_text(first + 10);
  s.jersey_number = r.opt_text(first + 11);
  s.created_at = r.text(first + 12);
  s.updated_at = r.text(first + 13);
  return r.finish(std::move(s));
}

namespace {

// Copies from a kept record, moves from one the caller gives up.
template <class S>
Json subject_json(S&& s) {
  // The number equals the members added below; keep the two in step.
  JsonRecord j(14);
  j.add("id", s.id);
  // Forwarding s several times works because each call takes a single member and leaves those
  // still to come untouched.
  j.add("external_id", std::forward<S>(s).external_id);
  j.add("display_name", std::forward<S>(s).display_name);
  j.add("organization_id", s.organization_id);
  j.add("grade_or_year", std::forward<S>(s).grade_or_year);
  j.add("team_or_group", std::forward<S>(s).team_or_group);
  j.add("is_staff", s.is_staff);
  j.add("notes", std::forward<S>(s).notes);
  j.add("category_id", s.category_id);
  j.add("subcategory_id", s.subcategory_id);
  j.add("thumbnail_path", std::forward<S>(s).thumbnail_path);
  j.add("jersey_number", std::forward<S>(s).jersey_number);
  j.add("created_at", std::forward<S>(s).created_at);
  j.add("updated_at", std::forward<S>(s).updated_at);
  return std::move(j).take();
}

}  // namespace

Json to_json(const Subject& s) {
  return subject_json(s);
}

Json to_json(const std::vector<Subject>& list) {
  Json out = json_array_for(list.size());
  for (const auto& s : list) out.push_back(subject_json(s));
  return out;
}

Json to_json(std::vector<Subject>&& list) {
  Json out = json_array_for(list.size());
  // The elements of a named rvalue reference are lvalues, so the move has to be explicit;
  // afterwards the caller's records are in a moved-from state.
  for (auto& s : list) out.push_back(subject_json(std::move(s)));
  return out;
}

}  // namespace quillmar::commands

namespace quillmar {
// Stops at the first field that fails, in the order below. is_staff is required although the
// struct defaults it to false, so leaving it out is an error. thumbnail_path is not read from the
// payload.
Result<commands::NewSubject> JsonDecoder<commands::NewSubject>::decode(const Json& v) {
  RecordReader r(v, "struct NewSubject", 10);
  commands::NewSubject s;
  QTRY_VOID(r.required("external_id", s.external_id));
  QTRY_VOID(r.required("display_name", s.display_name));
  QTRY_VOID(r.required("organization_id", s.organization_id));
  QTRY_VOID(r.optional("grade_or_year", s.grade_or_year));
  QTRY_VOID(r.optional("team_or_group", s.team_or_group));
  QTRY_VOID(r.required("is_staff", s.is_staff));
  QTRY_VOID(r.optional("notes", s.notes));
  QTRY_VOID(r.optional("category_id", s.category_id));
  QTRY_VOID(r.optional("subcategory_id", s.subcategory_id));
  QTRY_VOID(r.optional("jersey_number", s.jersey_number));
  QTRY_VOID(r.finish_exact());
  return s;
}
}  // namespace quillmar

namespace quillmar {
// Takes id in place of organization_id, so an update cannot move a subject to another
// organization. Optional fields left out stay empty and cmd_subjects_update then writes NULL for
// them, so a caller sends the whole record, not just the changes.
Result<commands::UpdateSubject> JsonDecoder<commands::UpdateSubject>::decode(const Json& v) {
  RecordReader r(v, "struct UpdateSubject", 10);
  commands::UpdateSubject s;
  QTRY_VOID(r.required("id", s.id));
  QTRY_VOID(r.required("external_id", s.external_id));
  QTRY_VOID(r.required("display_name", s.display_name));
  QTRY_VOID(r.optional("grade_or_year", s.grade_or_year));
  QTRY_VOID(r.optional("team_or_group", s.team_or_group));
  QTRY_VOID(r.required("is_staff", s.is_staff));
  QTRY_VOID(r.optional("notes", s.notes));
  QTRY_VOID(r.optional("category_id", s.category_id));
  QTRY_VOID(r.optional("subcategory_id", s.subcategory_id));
  QTRY_VOID(r.optional("jersey_number", s.jersey_number));
  QTRY_VOID(r.finish_exact());
  return s;
}
}  // namespace quillmar

namespace quillmar::commands {

// An unknown id gives an empty optional, distinct from the error of a failed query; the commands
// turn it into null or a failure of their own.
Result<std::optional<Subject>> get_subject(db::Connection& conn, int64_t id) {
  static const std::string sql = subject_select("WHERE id = ?1");
  auto st = QTRY(conn.cached(sql));
  st->bind(1, id);
  return db::first_row(*st, [](const db::Statement& row) { return read_subject(row); });
}

Result<std::vector<Subject>> list_subjects_by_org(db::Connection& conn, int64_t organization_id) {
  static const std::string sql =
      subject_select("WHERE organization_id = ?1 ORDER BY display_name COLLATE NOCASE");
  return query_subjects(conn, sql, organization_id);
}

Result<std::vector<Subject>> list_subjects_by_category(db::Connection& conn, int64_t category_id) {
  static const std::string sql =
      subject_select("WHERE category_id = ?1 ORDER BY display_name COLLATE NOCASE");
  return query_subjects(conn, sql, category_id);
}

Result<std::vector<Subject>> list_subjects_by_subcategory(db::Connection& conn,
                                                          int64_t subcategory_id) {
  static const std::string sql =
      subject_select("WHERE subcategory_id = ?1 ORDER BY display_name COLLATE NOCASE");
  return query_subjects(conn, sql, subcategory_id);
}

Result<Json> cmd_subjects_list_by_org(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto org = QTRY(ctx.arg<int64_t>("organizationId"));
  std::vector<Subject> rows;
  {
    auto w = pool->writer();
    rows = QTRY(list_subjects_by_org(*w, org));
  }
  // The move picks the overload that takes the strings out of rows instead of copying them.
  return to_json(std::move(rows));
}

Result<Json> cmd_subjects_count(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto w = pool->writer();
  // Counts over the whole table, not per organization.
  return Json(QTRY(
      w->query_one("SELECT COUNT(*) FROM subjects", [](db::Statement& s) { return s.int64(0); })));
}

Result<Json> cmd_subjects_get(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto id = QTRY(ctx.arg<int64_t>("id"));
  std::optional<Subject> row;
  {
    auto w = pool->writer();
    row = QTRY(get_subject(*w, id));
  }
  return row ? to_json(*row) : Json(nullptr);
}

Result<Json> cmd_subjects_create(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto p = QTRY(ctx.arg<NewSubject>("payload"));
  std::optional<Subject> row;
  int64_t id = 0;
  {
    auto w = pool->writer();
    // thumbnail_path and the two timestamps are not listed, so they get their column defaults; the
    // read below picks those up.
    QTRY_VOID(w->exec_params(
        "INSERT INTO subjects (external_id, display_name, organization_id, grade_or_year, "
        "team_or_group, is_staff, notes, category_id, subcategory_id, jersey_number) VALUES (?1, "
        "?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        p.external_id, p.display_name, p.organization_id, p.grade_or_year, p.team_or_group,
        p.is_staff, p.notes, p.category_id, p.subcategory_id, jersey_or_null(p.jersey_number)));
    id = w->last_insert_rowid();
    row = QTRY(get_subject(*w, id));
  }
  if (!row) return fail(fmt::format("Subject {} not found after insert", id));
  return to_json(*row);
}

Result<Json> cmd_subjects_update(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto p = QTRY(ctx.arg<UpdateSubject>("payload"));
  std::optional<Subject> row;
  {
    auto w = pool->writer();
    // The row is matched by id alone; an unknown id changes nothing and shows up as the empty read
    // below. created_at and thumbnail_path are not set here.
    QTRY_VOID(w->exec_params(
        "UPDATE subjects SET external_id = ?1, display_name = ?2, grade_or_year = ?3, "
        "team_or_group = ?4, is_staff = ?5, notes = ?6, category_id = ?7, subcategory_id = ?8, "
        "jersey_number = ?9, updated_at = CURRENT_TIMESTAMP WHERE id = ?10",
        p.external_id, p.display_name, p.grade_or_year, p.team_or_group, p.is_staff, p.notes,
        p.category_id, p.subcategory_id, jersey_or_null(p.jersey_number), p.id));
    row = QTRY(get_subject(*w, p.id));
  }
  if (!row) return fail(fmt::format("Subject {} not found after update", p.id));
  return to_json(*row);
}

Result<Json> cmd_subjects_delete(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto id = QTRY(ctx.arg<int64_t>("id"));
  auto w = pool->writer();
  // Ties the two deletes together, so that assignments do not vanish while their subject stays.
  auto tx = QTRY(db::Transaction::begin(*w));
  // Assignments are RESTRICT on the subject, so they go first.
  QTRY_VOID(w->exec_params(kDeleteAssignments, id));
  QTRY_VOID(w->exec_params(kDeleteSubject, id));
  QTRY_VOID(tx.commit());
  return nullptr;
}

Result<Json> cmd_subjects_delete_bulk(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto ids = QTRY(ctx.arg<std::vector<int64_t>>("ids"));
  auto w = pool->writer();
  // Comes before the transaction: an empty list has nothing to delete, and the answer is a count
  // of 0.
  if (ids.empty()) return Json(0);
  // Two statements over the whole list instead of two per id: the same rows go (a repeated id
  // once), and the count is of subjects deleted.
  std::string list = "[";
  // The ids 4, 9, 4 become "[4,9,4]"; the first one gets no comma.
  for (size_t i = 0; i < ids.size(); ++i) list += (i ? "," : "") + std::to_string(ids[i]);
  list += "]";
  auto tx = QTRY(db::Transaction::begin(*w));
  QTRY_VOID(w->exec_params(kDeleteAssignmentsOfList, list));
  QTRY_VOID(w->exec_params(kDeleteSubjectsOfList, list));
  // Must be read after the subjects' DELETE and before another one: SQLite reports the rows of the
  // latest INSERT, UPDATE or DELETE, so one statement earlier this would count assignments. Ids
  // without a row add nothing: for "[4,9,4]" with just subject 4 stored, the answer is 1.
  const int64_t deleted = w->changes();
  QTRY_VOID(tx.commit());
  return Json(deleted);
}

}  // namespace quillmar::commands
