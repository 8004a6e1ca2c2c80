// Code sets: list, get, create, update, delete.
#include "commands/roster/by_id.h"
#include "commands/roster/columns.h"
#include "commands/roster/commands.h"
#include "commands/roster/records.h"
#include "core/text.h"
#include "db/pool.h"

namespace quillmar::commands {

namespace {

// The column order is a contract with read_code_set, which reads by number. The text stops after
// FROM so that callers can append their own WHERE or ORDER BY, starting with a space. The
// subselect counts the set's rows at read time, so no stored count has to be kept in step.
constexpr std::string_view kCodeSetColumns =
    "SELECT id, name, column_count, description, source, source_file, sort_index, created_at, "
    "updated_at, (SELECT COUNT(*) FROM roster_code_set_rows r WHERE r.set_id = "
    "roster_code_sets.id) "
    "FROM roster_code_sets";

// Index 9 is the counted subselect; a column added in the middle of the select shifts the numbers
// after it.
Json read_code_set(db::Statement& st) {
  Json s = Json::object();
  s["id"] = st.int64(0);
  s["name"] = st.text(1);
  s["column_count"] = st.int64(2);
  s["description"] = text_or_null(st, 3);
  s["source"] = st.text(4);
  s["source_file"] = text_or_null(st, 5);
  s["sort_index"] = st.int64(6);
  s["created_at"] = st.text(7);
  s["updated_at"] = st.text(8);
  s["row_count"] = st.int64(9);
  return s;
}

}  // namespace

Result<Json> cmd_code_sets_list(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto sets = QTRY(pool->writer()->query_all(
      std::string(kCodeSetColumns) + " ORDER BY sort_index, name COLLATE NOCASE", read_code_set));
  return Json(std::move(sets));
}

// An id without a row answers null, not an error.
Result<Json> cmd_code_sets_get(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto id = QTRY(ctx.arg<int64_t>("id"));
  auto set = QTRY(pool->writer()->query_optional(std::string(kCodeSetColumns) + " WHERE id = ?1",
                                                 read_code_set, id));
  return set ? std::move(*set) : Json(nullptr);
}

Result<Json> cmd_code_sets_create(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto in = QTRY(ctx.arg<NewCodeSet>("input"));
  // The connection is kept in a variable so that the insert and last_insert_rowid run under the
  // same hold. The rowid belongs to the connection, and another insert in between would change it.
  auto conn = pool->writer();
  QTRY_VOID(conn->exec_params(
      "INSERT INTO roster_code_sets (name, column_count, description, source, source_file, "
      "sort_index) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      trim_white_space(in.name), in.column_count, in.description, in.source, in.source_file,
      in.sort_index));
  return Json(conn->last_insert_rowid());
}

// `source` and created_at are not in the SET list, so they keep the values from creation. The
// description, source file and sort index are overwritten with whatever the input holds, so the
// page must send them all. An id without a row changes nothing and still answers null.
Result<Json> cmd_code_sets_update(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto in = QTRY(ctx.arg<UpdateCodeSet>("input"));
  QTRY_VOID(pool->writer()->exec_params(
      "UPDATE roster_code_sets SET name = ?1, column_count = ?2, description = ?3, "
      "source_file = ?4, sort_index = ?5, updated_at = CURRENT_TIMESTAMP WHERE id = ?6",
      trim_white_space(in.name), in.column_count, in.description, in.source_file, in.sort_index,
      in.id));
  return nullptr;
}

// Deleting an id that has no row is not an error and also answers null.
Result<Json> cmd_code_sets_delete(CommandContext& ctx) {
  return run_by_id(ctx, "DELETE FROM roster_code_sets WHERE id = ?1");
}

}  // namespace quillmar::commands
