// Which code sets belong to which roster templates and rosters.
#include "commands/roster/commands.h"
#include "commands/roster/replace_children.h"
#include "db/pool.h"

namespace quillmar::commands {

namespace {

// The ids of one owner's list (or of one set's templates), as a JSON array.
Result<Json> read_ids(CommandContext& ctx, std::string_view key, std::string_view sql) {
  // `sql` must take the owner as ?1 and select an integer id as its first column. An owner without
  // rows answers an empty array.
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto owner = QTRY(ctx.arg<int64_t>(key));
  auto ids = QTRY(pool->writer()->query_all(
      sql, [](db::Statement& st) { return st.int64(0); }, owner));
  return Json(std::move(ids));
}

// Rewrites an owner's list; each set's position in `setIds` becomes its sort_index.
Result<Json> replace_list(CommandContext& ctx, std::string_view key, std::string_view table,
                          std::string_view owner_column) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto owner = QTRY(ctx.arg<int64_t>(key));
  // The arguments are decoded before the writer is taken, so a malformed list fails while the old
  // assignments are still in place.
  auto set_ids = QTRY(ctx.arg<std::vector<int64_t>>("setIds"));
  auto conn = pool->writer();
  // Table and column names cannot be bound as SQL parameters, so they are formatted into the text.
  // Callers must pass fixed names here, never text from the page; the values themselves are bound.
  QTRY_VOID(
      replace_children(*conn, fmt::format("DELETE FROM {} WHERE {} = ?1", table, owner_column),
                       fmt::format("INSERT INTO {} ({}, set_id, sort_index) VALUES (?1, ?2, ?3)",
                                   table, owner_column),
                       owner, set_ids, [&](db::Statement& st, int64_t set_id, int64_t position) {
                         // Returning true keeps the child; no set id is skipped here.
                         st.bind_all(owner, set_id, position);
                         return true;
                       }));
  return nullptr;
}

}  // namespace

// The order is the one the replace command stored. set_id breaks ties, so rows that share a
// sort_index still come back in a steady order.
Result<Json> cmd_code_set_assignments_for_template(CommandContext& ctx) {
  return read_ids(ctx, "templateId",
                  "SELECT set_id FROM template_code_set_assignments WHERE template_id = ?1 "
                  "ORDER BY sort_index, set_id");
}

// The same table read from the other side. sort_index ranks sets within one template and says
// nothing about templates within a set, so the order is by template id.
Result<Json> cmd_code_set_assignments_for_set(CommandContext& ctx) {
  return read_ids(ctx, "setId",
                  "SELECT template_id FROM template_code_set_assignments WHERE set_id = ?1 "
                  "ORDER BY template_id");
}

// The page must send the template's full list, since sets left out of `setIds` lose their
// assignment.
Result<Json> cmd_code_set_assignments_replace_for_template(CommandContext& ctx) {
  return replace_list(ctx, "templateId", "template_code_set_assignments", "template_id");
}

// Rosters have their own table, so a roster's list is read without regard to the lists of
// templates.
Result<Json> cmd_roster_code_set_assignments_for_roster(CommandContext& ctx) {
  return read_ids(ctx, "rosterId",
                  "SELECT set_id FROM roster_code_set_assignments WHERE roster_id = ?1 "
                  "ORDER BY sort_index, set_id");
}

Result<Json> cmd_roster_code_set_assignments_replace_for_roster(CommandContext& ctx) {
  return replace_list(ctx, "rosterId", "roster_code_set_assignments", "roster_id");
}

}  // namespace quillmar::commands
