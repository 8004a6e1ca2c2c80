/*
 * Lists, fetches, creates, changes and deletes jobs for the page. The SELECTs are built from one
 * column list and read by one row reader, so these two must agree. The three list commands differ
 * only in their SQL tail and bound value and share one helper. Create and update write on the
 * pool's writer and read the row back before releasing it; a create with a source folder also
 * inherits from earlier jobs of that folder.
 */
#include "commands/jobs/jobs.h"

#include <fmt/format.h>

#include "commands/jobs/job_inherit.h"
#include "core/json_optional.h"
#include "db/pool.h"
#include "db/row_reader.h"

namespace quillmar::commands {

namespace {

// The tail is pasted in as SQL, so it must be fixed text; values go in through ?N parameters.
std::string job_select(std::string_view tail) {
  return fmt::format("SELECT {} FROM jobs {}", kJobColumns, tail);
}

Json to_json(const std::vector<Job>& jobs) {
  Json out = Json::array();
  for (const auto& j : jobs) out.push_back(to_json(j));
  return out;
}

// Runs one list statement; `bind` sets its parameters.
template <class Bind>
Result<Json> list_command(CommandContext& ctx, const std::string& sql, Bind bind) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  std::vector<Job> rows;
  {
    // Held only while the rows are read; the JSON is built after the block has released it.
    auto w = pool->writer();
    auto st = QTRY(w->cached(sql));
    // Must come before collect_rows, which runs the statement with the values set here.
    bind(*st);
    rows = QTRY(db::collect_rows(*st, read_job_row));
  }
  return to_json(rows);
}

}  // namespace

// The indexes 0 to 12 follow the order of kJobColumns; a change to that list must be repeated
// here.
Result<Job> read_job_row(const db::Statement& row) {
  db::RowReader r(row);
  Job j;
  j.id = r.integer(0);
  j.external_id = r.text(1);
  j.name = r.text(2);
  j.organization_id = r.integer(3);
  j.shoot_date = r.opt_text(4);
  j.status = r.text(5);
  j.source_folder = r.opt_text(6);
  j.notes = r.opt_text(7);
  j.stamp_templates = r.opt_text(8);
  j.aws_enabled = r.flag(9);
  j.created_at = r.text(10);
  j.updated_at = r.text(11);
  j.completed_at = r.opt_text(12);
  return r.finish(std::move(j));
}

// Absent optional values are sent as null, so the answer has the same keys for every job.
Json to_json(const Job& j) {
  Json o = Json::object();
  o["id"] = j.id;
  o["external_id"] = j.external_id;
  o["name"] = j.name;
  o["organization_id"] = j.organization_id;
  o["shoot_date"] = json_or_null(j.shoot_date);
  o["status"] = j.status;
  o["source_folder"] = json_or_null(j.source_folder);
  o["notes"] = json_or_null(j.notes);
  o["stamp_templates"] = json_or_null(j.stamp_templates);
  o["aws_enabled"] = j.aws_enabled;
  o["created_at"] = j.created_at;
  o["updated_at"] = j.updated_at;
  o["completed_at"] = json_or_null(j.completed_at);
  return o;
}

}  // namespace quillmar::commands

namespace quillmar {
Result<commands::NewJob> JsonDecoder<commands::NewJob>::decode(const Json& v) {
  // The 6 matches the fields read below. Status, stamp templates and the aws flag are not among
  // them; a new job gets these from the table.
  RecordReader r(v, "struct NewJob", 6);
  commands::NewJob j;
  QTRY_VOID(r.required("external_id", j.external_id));
  QTRY_VOID(r.required("name", j.name));
  QTRY_VOID(r.required("organization_id", j.organization_id));
  QTRY_VOID(r.optional("shoot_date", j.shoot_date));
  QTRY_VOID(r.optional("source_folder", j.source_folder));
  QTRY_VOID(r.optional("notes", j.notes));
  QTRY_VOID(r.finish_exact());
  return j;
}
}  // namespace quillmar

namespace quillmar {
// Has no organization_id, so an update cannot move a job to another organization.
Result<commands::UpdateJob> JsonDecoder<commands::UpdateJob>::decode(const Json& v) {
  RecordReader r(v, "struct UpdateJob", 9);
  commands::UpdateJob j;
  QTRY_VOID(r.required("id", j.id));
  QTRY_VOID(r.required("external_id", j.external_id));
  QTRY_VOID(r.required("name", j.name));
  QTRY_VOID(r.optional("shoot_date", j.shoot_date));
  // Absence means something different per field: cmd_jobs_update keeps the stored status and
  // aws_enabled, but clears the other optional fields.
  QTRY_VOID(r.optional("status", j.status));
  QTRY_VOID(r.optional("source_folder", j.source_folder));
  QTRY_VOID(r.optional("notes", j.notes));
  QTRY_VOID(r.optional("stamp_templates", j.stamp_templates));
  QTRY_VOID(r.optional("aws_enabled", j.aws_enabled));
  QTRY_VOID(r.finish_exact());
  return j;
}
}  // namespace quillmar

namespace quillmar::commands {

Result<std::optional<Job>> find_job(db::Connection& conn, int64_t id) {
  // Static, so the text is formatted once and is the same at each call for the statement cache.
  static const std::string sql = job_select("WHERE id = ?1");
  auto st = QTRY(conn.cached(sql));
  st->bind(1, id);
  return db::first_row(*st, read_job_row);
}

// The lists sort by the text of the shoot date, else of the creation time, descending.
Result<Json> cmd_jobs_list(CommandContext& ctx) {
  static const std::string sql = job_select("ORDER BY COALESCE(shoot_date, created_at) DESC");
  return list_command(ctx, sql, [](db::Statement&) {});
}

Result<Json> cmd_jobs_list_by_org(CommandContext& ctx) {
  static const std::string sql =
      job_select("WHERE organization_id = ?1 ORDER BY COALESCE(shoot_date, created_at) DESC");
  auto org = QTRY(ctx.arg<int64_t>("organizationId"));
  // Capturing by reference is fine here, as list_command calls the binder before it returns.
  return list_command(ctx, sql, [&](db::Statement& st) { st.bind(1, org); });
}

// Matches the folder by its exact text and puts the newest job, by id, first.
Result<Json> cmd_jobs_for_source_folder(CommandContext& ctx) {
  static const std::string sql = job_select("WHERE source_folder = ?1 ORDER BY id DESC");
  auto path = QTRY(ctx.arg<std::string>("path"));
  return list_command(ctx, sql, [&](db::Statement& st) { st.bind(1, path); });
}

Result<Json> cmd_jobs_get(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto id = QTRY(ctx.arg<int64_t>("id"));
  std::optional<Job> row;
  {
    auto w = pool->writer();
    row = QTRY(find_job(*w, id));
  }
  // An unknown id answers null, where an update of one is an error.
  return row ? to_json(*row) : Json(nullptr);
}

Result<Json> cmd_jobs_create(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto p = QTRY(ctx.arg<NewJob>("payload"));
  std::optional<Job> row;
  int64_t id = 0;
  {
    auto w = pool->writer();
    QTRY_VOID(w->exec_params(
        "INSERT INTO jobs (external_id, name, organization_id, shoot_date, source_folder, notes) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        p.external_id, p.name, p.organization_id, p.shoot_date, p.source_folder, p.notes));
    // Taken before inheriting, because the inserts made there would change the connection's last
    // rowid.
    id = w->last_insert_rowid();
    // Read before inheriting, so the answer shows the job as it was inserted.
    row = QTRY(find_job(*w, id));
    // Runs while the writer is still held. It reports no failure, so a create succeeds even when
    // nothing could be copied. Jobs without a folder have nothing to match on.
    if (row && p.source_folder) inherit_from_prior_jobs(*w, id, *p.source_folder);
  }
  if (!row) return fail(fmt::format("Job {} not found after insert", id));
  return to_json(*row);
}

Result<Json> cmd_jobs_update(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto p = QTRY(ctx.arg<UpdateJob>("payload"));
  std::optional<Job> row;
  {
    auto w = pool->writer();
    // Needed for the values to keep, and it stops an unknown id before the UPDATE runs.
    auto current = QTRY(find_job(*w, p.id));
    if (!current) return fail(fmt::format("Job {} not found", p.id));
    // With a stored status "open" and notes "x", a payload that has neither leaves the status
    // "open" but sets the notes to NULL.
    QTRY_VOID(w->exec_params(
        "UPDATE jobs SET external_id = ?1, name = ?2, shoot_date = ?3, status = ?4, "
        "source_folder = ?5, notes = ?6, stamp_templates = ?7, aws_enabled = ?8, updated_at = "
        "CURRENT_TIMESTAMP WHERE id = ?9",
        p.external_id, p.name, p.shoot_date, p.status.value_or(current->status), p.source_folder,
        p.notes, p.stamp_templates, p.aws_enabled.value_or(current->aws_enabled), p.id));
    // Read again because updated_at is set by the database, not by this code.
    row = QTRY(find_job(*w, p.id));
  }
  if (!row) return fail(fmt::format("Job {} not found after update", p.id));
  return to_json(*row);
}

// The foreign keys take the job's assignments, kit, photos and what hangs on the photos.
Result<Json> cmd_jobs_delete(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto id = QTRY(ctx.arg<int64_t>("id"));
  auto w = pool->writer();
  // An unknown id deletes nothing and is not an error.
  QTRY_VOID(w->exec_params("DELETE FROM jobs WHERE id = ?1", id));
  return nullptr;
}

}  // namespace quillmar::commands
