/*
 * Keeps organizations in the database and serves them to the page as JSON. Each command decodes
 * its arguments, takes the pool's writer and runs its statements; create and update then read the
 * row back through the same connection, so the reply shows what the database holds, timestamps
 * included. The reads share one column list and one row reader, which have to agree.
 */
#include "commands/organizations.h"

#include <fmt/format.h>

#include "core/json_optional.h"
#include "db/pool.h"
#include "db/row_reader.h"
#include "db/transaction.h"

namespace quillmar {

namespace {

// read_organization takes these by position, so a column added or moved here must be moved there
// too: stamp_templates is index 4, updated_at index 6.
constexpr std::string_view kColumns =
    "id, name, org_type, notes, stamp_templates, created_at, updated_at";

Result<Organization> read_organization(const db::Statement& row) {
  db::RowReader r(row);
  Organization o;
  o.id = r.integer(0);
  o.name = r.text(1);
  o.org_type = r.opt_text(2);
  o.notes = r.opt_text(3);
  o.stamp_templates = r.opt_text(4);
  o.created_at = r.text(5);
  o.updated_at = r.text(6);
  return r.finish(std::move(o));
}

}  // namespace

Json to_json(const Organization& o) {
  Json j = Json::object();
  j["id"] = o.id;
  j["name"] = o.name;
  j["org_type"] = json_or_null(o.org_type);
  j["notes"] = json_or_null(o.notes);
  j["stamp_templates"] = json_or_null(o.stamp_templates);
  j["created_at"] = o.created_at;
  j["updated_at"] = o.updated_at;
  return j;
}

// stamp_templates is not part of creation: the insert leaves it to the column's default, and a
// later update can set it.
Result<NewOrganization> JsonDecoder<NewOrganization>::decode(const Json& v) {
  RecordReader r(v, "struct NewOrganization", 3);
  NewOrganization o;
  QTRY_VOID(r.required("name", o.name));
  QTRY_VOID(r.optional("org_type", o.org_type));
  QTRY_VOID(r.optional("notes", o.notes));
  QTRY_VOID(r.finish_exact());
  return o;
}

Result<UpdateOrganization> JsonDecoder<UpdateOrganization>::decode(const Json& v) {
  RecordReader r(v, "struct UpdateOrganization", 5);
  UpdateOrganization o;
  QTRY_VOID(r.required("id", o.id));
  QTRY_VOID(r.required("name", o.name));
  QTRY_VOID(r.optional("org_type", o.org_type));
  QTRY_VOID(r.optional("notes", o.notes));
  QTRY_VOID(r.optional("stamp_templates", o.stamp_templates));
  QTRY_VOID(r.finish_exact());
  return o;
}

Result<std::vector<Organization>> list_organizations(db::Connection& conn) {
  auto st = QTRY(conn.cached(
      fmt::format("SELECT {} FROM organizations ORDER BY name COLLATE NOCASE", kColumns)));
  return db::collect_rows(*st, read_organization);
}

// A missing row is an empty optional, not an error. The callers decide what it means: the get
// command answers null, create and update fail.
Result<std::optional<Organization>> get_organization(db::Connection& conn, int64_t id) {
  auto st = QTRY(conn.cached(fmt::format("SELECT {} FROM organizations WHERE id = ?1", kColumns)));
  st->bind(1, id);
  return db::first_row(*st, read_organization);
}

Result<Json> cmd_organizations_list(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  std::vector<Organization> rows;
  {
    // The block ends the writer's use before the JSON is built.
    auto w = pool->writer();
    rows = QTRY(list_organizations(*w));
  }
  Json out = Json::array();
  for (const auto& o : rows) out.push_back(to_json(o));
  return out;
}

Result<Json> cmd_organizations_get(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto id = QTRY(ctx.arg<int64_t>("id"));
  std::optional<Organization> row;
  {
    auto w = pool->writer();
    row = QTRY(get_organization(*w, id));
  }
  return row ? to_json(*row) : Json(nullptr);
}

Result<Json> cmd_organizations_create(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto p = QTRY(ctx.arg<NewOrganization>("payload"));
  std::optional<Organization> row;
  int64_t id = 0;
  {
    auto w = pool->writer();
    QTRY_VOID(
        w->exec_params("INSERT INTO organizations (name, org_type, notes) VALUES (?1, ?2, ?3)",
                       p.name, p.org_type, p.notes));
    // The row id belongs to the connection, so it is read from the same writer, before anything
    // else can insert through it.
    id = w->last_insert_rowid();
    row = QTRY(get_organization(*w, id));
  }
  if (!row) return fail(fmt::format("Organization {} not found after insert", id));
  return to_json(*row);
}

Result<Json> cmd_organizations_update(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto p = QTRY(ctx.arg<UpdateOrganization>("payload"));
  std::optional<Organization> row;
  {
    auto w = pool->writer();
    // The whole record is replaced, not patched: an optional field the payload leaves unset
    // overwrites the stored value, so the page must send back the values it wants to keep.
    QTRY_VOID(w->exec_params(
        "UPDATE organizations SET name = ?1, org_type = ?2, notes = ?3, stamp_templates = ?4, "
        "updated_at = CURRENT_TIMESTAMP WHERE id = ?5",
        p.name, p.org_type, p.notes, p.stamp_templates, p.id));
    row = QTRY(get_organization(*w, p.id));
  }
  // An UPDATE that matches no row still succeeds, so an unknown id is noticed only here, by the
  // empty read-back.
  if (!row) return fail(fmt::format("Organization {} not found after update", p.id));
  return to_json(*row);
}

Result<Json> cmd_organizations_delete(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto id = QTRY(ctx.arg<int64_t>("id"));
  auto w = pool->writer();
  // The assignments and the organization go in one commit, so assignments are not given up for an
  // organization that stays.
  auto tx = QTRY(db::Transaction::begin(*w));
  // Assignments are RESTRICT on the subject: the organization's jobs' assignments and its
  // subjects' assignments in any job go first, or the cascade below would be refused.
  QTRY_VOID(w->exec_params(
      "DELETE FROM job_assignments WHERE job_id IN (SELECT id FROM jobs WHERE organization_id = "
      "?1) OR subject_id IN (SELECT id FROM subjects WHERE organization_id = ?1)",
      id));
  // An unknown id matches nothing and is still answered with null, as a successful delete is.
  QTRY_VOID(w->exec_params("DELETE FROM organizations WHERE id = ?1", id));
  QTRY_VOID(tx.commit());
  return nullptr;
}

}  // namespace quillmar
