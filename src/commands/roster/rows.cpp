// A roster's rows: list, replace, update, delete.
#include "commands/roster/by_id.h"
#include "commands/roster/columns.h"
#include "commands/roster/commands.h"
#include "commands/roster/records.h"
#include "commands/roster/replace_children.h"
#include "db/pool.h"

namespace quillmar::commands {

namespace {

// Reads by position: indexes 0 to 14 follow the column order of the SELECT in
// cmd_roster_rows_list. A column added or moved there has to be added or moved here as well, or
// values land under the wrong keys.
Json read_roster_row(db::Statement& st) {
  Json row = Json::object();
  row["id"] = st.int64(0);
  row["roster_id"] = st.int64(1);
  row["shortcode"] = st.text(2);
  row["first_name"] = text_or_null(st, 3);
  row["last_name"] = text_or_null(st, 4);
  row["full_name"] = st.text(5);
  row["jersey"] = text_or_null(st, 6);
  row["position"] = text_or_null(st, 7);
  row["team"] = text_or_null(st, 8);
  row["conf"] = text_or_null(st, 9);
  row["league"] = text_or_null(st, 10);
  row["prefix"] = st.text(11);
  row["suffix"] = st.text(12);
  row["custom_json"] = text_or_null(st, 13);
  row["sort_index"] = st.int64(14);
  return row;
}

}  // namespace

// Sorts by sort_index first; rows that share an index fall back to team, then full name, both
// compared without regard to ASCII case. The roster itself isn't looked up, so an unknown id isn't
// told apart from a roster with no rows.
Result<Json> cmd_roster_rows_list(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto roster_id = QTRY(ctx.arg<int64_t>("rosterId"));
  auto rows = QTRY(pool->writer()->query_all(
      "SELECT id, roster_id, shortcode, first_name, last_name, full_name, jersey, position, team, "
      "conf, league, prefix, suffix, custom_json, sort_index FROM roster_rows WHERE roster_id = ?1 "
      "ORDER BY sort_index, team COLLATE NOCASE, full_name COLLATE NOCASE",
      read_roster_row, roster_id));
  return Json(std::move(rows));
}

// Takes the roster's complete new list, not a set of changes: the DELETE covers the rows stored
// for the roster, then the given ones are inserted. The INSERT names no id column, so a row that
// is sent back unchanged doesn't keep its old id.
Result<Json> cmd_roster_rows_replace(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto roster_id = QTRY(ctx.arg<int64_t>("rosterId"));
  auto rows = QTRY(ctx.arg<std::vector<NewRosterRow>>("rows"));
  auto conn = pool->writer();
  QTRY_VOID(replace_children(
      *conn, "DELETE FROM roster_rows WHERE roster_id = ?1",
      "INSERT INTO roster_rows (roster_id, shortcode, first_name, last_name, full_name, jersey, "
      "position, team, conf, league, prefix, suffix, custom_json, sort_index) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
      roster_id, rows, [&](db::Statement& st, const NewRosterRow& r, int64_t) {
        // The roster id comes from the command's argument, not from the row. The third parameter
        // is ignored, because the order is taken from the row's own sort_index.
        st.bind_all(roster_id, r.shortcode, r.first_name, r.last_name, r.full_name, r.jersey,
                    r.position, r.team, r.conf, r.league, r.prefix, r.suffix, r.custom_json,
                    r.sort_index);
        return true;
      }));
  return nullptr;
}

// Writes every column in the SET list from the input, so the caller sends the full row and not
// just what changed. roster_id, conf and league aren't in that list and keep their stored values.
Result<Json> cmd_roster_rows_update(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto in = QTRY(ctx.arg<UpdateRosterRow>("input"));
  QTRY_VOID(pool->writer()->exec_params(
      "UPDATE roster_rows SET shortcode = ?1, first_name = ?2, last_name = ?3, full_name = ?4, "
      "jersey = ?5, position = ?6, team = ?7, prefix = ?8, suffix = ?9, custom_json = ?10, "
      "sort_index = ?11 WHERE id = ?12",
      in.shortcode, in.first_name, in.last_name, in.full_name, in.jersey, in.position, in.team,
      in.prefix, in.suffix, in.custom_json, in.sort_index, in.id));
  return nullptr;
}

// The statement must take the id as its single parameter, ?1.
Result<Json> cmd_roster_rows_delete(CommandContext& ctx) {
  return run_by_id(ctx, "DELETE FROM roster_rows WHERE id = ?1");
}

}  // namespace quillmar::commands
