/*
 * Lists, reads, creates, changes and deletes organizations for the command layer. A command takes
 * the pool from the context, decodes its argument if it has one, and works on one writer handle.
 * Create and update read the row back on that same handle, so the answer shows what the database
 * stored. Delete removes dependent assignments first, inside one transaction.
 */
#include "commands/subjects/organizations.h"

#include <fmt/format.h>

#include "core/json_optional.h"
#include "db/pool.h"
#include "db/row_reader.h"
#include "db/transaction.h"
#include "store/organizations.h"

namespace quillmar::commands {

Result<Json> cmd_organizations_list(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  std::vector<store::Organization> rows;
  {
    // rows outlives this block, so the JSON below is built after the writer handle is gone.
    auto w = pool->writer();
    rows = QTRY(store::list_organizations(*w));
  }
  Json out = Json::array();
  for (const auto& o : rows) out.push_back(to_json(o));
  return out;
}

Result<Json> cmd_organizations_get(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto id = QTRY(ctx.arg<int64_t>("id"));
  std::optional<store::Organization> row;
  {
    auto w = pool->writer();
    row = QTRY(store::get_organization(*w, id));
  }
  // An id with no row is answered with JSON null, not with an error.
  return row ? to_json(*row) : Json(nullptr);
}

Result<Json> cmd_organizations_create(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto p = QTRY(ctx.arg<store::NewOrganization>("payload"));
  std::optional<store::Organization> row;
  int64_t id = 0;
  {
    auto w = pool->writer();
    QTRY_VOID(
        w->exec_params("INSERT INTO organizations (name, org_type, notes) VALUES (?1, ?2, ?3)",
                       p.name, p.org_type, p.notes));
    // Must follow the INSERT on the same handle: SQLite keeps the last rowid per connection, and
    // another insert would replace it.
    id = w->last_insert_rowid();
    row = QTRY(store::get_organization(*w, id));
  }
  if (!row) return fail(fmt::format("Organization {} not found after insert", id));
  return to_json(*row);
}

Result<Json> cmd_organizations_update(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto p = QTRY(ctx.arg<store::UpdateOrganization>("payload"));
  std::optional<store::Organization> row;
  {
    auto w = pool->writer();
    // An unknown id updates zero rows without an SQL error; the read below then finds nothing and
    // turns it into a failure.
    QTRY_VOID(w->exec_params(
        "UPDATE organizations SET name = ?1, org_type = ?2, notes = ?3, stamp_templates = ?4, "
        "updated_at = CURRENT_TIMESTAMP WHERE id = ?5",
        p.name, p.org_type, p.notes, p.stamp_templates, p.id));
    row = QTRY(store::get_organization(*w, p.id));
  }
  if (!row) return fail(fmt::format("Organization {} not found after update", p.id));
  return to_json(*row);
}

Result<Json> cmd_organizations_delete(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto id = QTRY(ctx.arg<int64_t>("id"));
  auto w = pool->writer();
  // Declared after w, so it is destroyed before the handle it works on.
  auto tx = QTRY(db::Transaction::begin(*w));
  // Assignments are RESTRICT on the subject: the organization's jobs' assignments and its
  // subjects' assignments in any job go first, or the cascade below would be refused.
  QTRY_VOID(w->exec_params(
      "DELETE FROM job_assignments WHERE job_id IN (SELECT id FROM jobs WHERE organization_id = "
      "?1) OR subject_id IN (SELECT id FROM subjects WHERE organization_id = ?1)",
      id));
  QTRY_VOID(w->exec_params("DELETE FROM organizations WHERE id = ?1", id));
  QTRY_VOID(tx.commit());
  return nullptr;
}

}  // namespace quillmar::commands
