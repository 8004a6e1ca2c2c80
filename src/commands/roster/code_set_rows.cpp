// The rows of a code set: list and replace.
#include "commands/roster/columns.h"
#include "commands/roster/commands.h"
#include "commands/roster/records.h"
#include "commands/roster/replace_children.h"
#include "core/text.h"
#include "db/pool.h"

namespace quillmar::commands {

// Rows that share a sort_index are ordered by code without regard to ASCII case. The select order
// must match the column numbers read below.
Result<Json> cmd_code_set_rows_list(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto set_id = QTRY(ctx.arg<int64_t>("setId"));
  auto rows = QTRY(pool->writer()->query_all(
      "SELECT id, set_id, code, col_b, col_c, col_d, col_e, col_f, sort_index "
      "FROM roster_code_set_rows WHERE set_id = ?1 ORDER BY sort_index, code COLLATE NOCASE",
      [](db::Statement& st) {
        Json r = Json::object();
        r["id"] = st.int64(0);
        r["set_id"] = st.int64(1);
        r["code"] = st.text(2);
        // The five col_ values may be NULL in the table and reach the page as null, not as empty
        // text; code is read as plain text.
        r["col_b"] = text_or_null(st, 3);
        r["col_c"] = text_or_null(st, 4);
        r["col_d"] = text_or_null(st, 5);
        r["col_e"] = text_or_null(st, 6);
        r["col_f"] = text_or_null(st, 7);
        r["sort_index"] = st.int64(8);
        return r;
      },
      set_id));
  return Json(std::move(rows));
}

// Swaps the whole content of the set for `rows`, so a caller changing one row must send the others
// as well. Both arguments are decoded before the delete can run.
Result<Json> cmd_code_set_rows_replace(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto set_id = QTRY(ctx.arg<int64_t>("setId"));
  auto rows = QTRY(ctx.arg<std::vector<NewCodeSetRow>>("rows"));
  auto conn = pool->writer();
  // The position argument is left unnamed because each row brings its own sort_index, unlike the
  // assignment lists, where the place in the list decides.
  QTRY_VOID(replace_children(
      *conn, "DELETE FROM roster_code_set_rows WHERE set_id = ?1",
      "INSERT INTO roster_code_set_rows (set_id, code, col_b, col_c, col_d, col_e, col_f, "
      "sort_index) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      set_id, rows, [&](db::Statement& st, const NewCodeSetRow& r, int64_t) {
        // The trimmed code is what gets stored: " A1 " becomes "A1". It is a view into the row's
        // own text, so that row must stay unchanged until it is bound.
        std::string_view code = trim_white_space(r.code);
        if (code.empty()) return false;  // a blank code is dropped silently
        st.bind_all(set_id, code, r.col_b, r.col_c, r.col_d, r.col_e, r.col_f, r.sort_index);
        return true;
      }));
  return nullptr;
}

}  // namespace quillmar::commands
