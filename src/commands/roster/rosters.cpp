/*
 * Creates, reads, changes and deletes rows of the rosters table for the page. The commands written
 * out here take the pool and their arguments from the context and use the pool's writer
 * connection, for reads as well. Get and list share one SELECT and one row reader, which are tied
 * together by column position. The commands that need nothing but an id hand their SQL to
 * run_by_id. The source_kind column ties several of them together: marking a roster as fetched
 * sets it to 'ostvik', and detaching acts only on that value.
 */
#include "commands/roster/rosters.h"

#include "commands/roster/by_id.h"
#include "commands/roster/columns.h"
#include "commands/roster/commands.h"
#include "commands/roster/records.h"
#include "db/pool.h"

namespace quillmar {
// From column_count on, an absent key keeps the value NewRoster gives that member, so a roster can
// be created without any of the column, shortcode or coach settings.
Result<commands::NewRoster> JsonDecoder<commands::NewRoster>::decode(const Json& v) {
  commands::NewRoster n;
  RecordReader r(v, "struct NewRoster", 15);
  QTRY_VOID(r.required("name", n.name));
  QTRY_VOID(r.optional("template_id", n.template_id));
  QTRY_VOID(r.optional("league", n.league));
  QTRY_VOID(r.required("teams_json", n.teams_json));
  QTRY_VOID(r.required("source_kind", n.source_kind));
  QTRY_VOID(r.optional("source_file", n.source_file));
  QTRY_VOID(r.required("auto_update", n.auto_update));
  QTRY_VOID(r.defaulted("column_count", n.column_count));
  QTRY_VOID(r.defaulted("columns_config_json", n.columns_config_json));
  QTRY_VOID(r.defaulted("shortcode_structure", n.shortcode_structure));
  QTRY_VOID(r.defaulted("shortcode_codes_json", n.shortcode_codes_json));
  QTRY_VOID(r.defaulted("coach_code", n.coach_code));
  QTRY_VOID(r.defaulted("staff_code", n.staff_code));
  QTRY_VOID(r.defaulted("mlb_coach_position_based", n.mlb_coach_position_based));
  QTRY_VOID(r.defaulted("mlb_coach_number_based", n.mlb_coach_number_based));
  QTRY_VOID(r.finish());
  return n;
}
}  // namespace quillmar

namespace quillmar::commands {

namespace {

// The 20 values of the page's roster record, in its key order.
constexpr std::string_view kRosterColumns =
    "SELECT r.id, r.name, r.template_id, r.league, r.teams_json, r.source_kind, r.source_file, "
    "r.auto_update, r.last_fetched_at, r.column_count, r.columns_config_json, "
    "r.shortcode_structure, r.shortcode_codes_json, r.coach_code, r.staff_code, "
    "r.mlb_coach_position_based, r.mlb_coach_number_based, r.created_at, r.updated_at, "
    "(SELECT COUNT(*) FROM roster_rows rr WHERE rr.roster_id = r.id) AS row_count "
    "FROM rosters r";

// The numbers are 0-based places in the SELECT list of kRosterColumns. A column added in the
// middle there shifts every later number here, so both must change together.
Json read_roster(db::Statement& st) {
  Json r = Json::object();
  r["id"] = st.int64(0);
  r["name"] = st.text(1);
  // SQLite reads a NULL integer as 0, so the null test has to come first to keep "no template"
  // apart from an id.
  r["template_id"] = st.is_null(2) ? Json(nullptr) : Json(st.int64(2));
  r["league"] = text_or_null(st, 3);
  r["teams_json"] = st.text(4);
  r["source_kind"] = st.text(5);
  r["source_file"] = text_or_null(st, 6);
  // SQLite has no boolean type; the flag is stored as an integer, and 0 becomes false while any
  // other number becomes true.
  r["auto_update"] = st.int64(7) != 0;
  r["last_fetched_at"] = text_or_null(st, 8);
  r["column_count"] = st.int64(9);
  r["columns_config_json"] = st.text(10);
  r["shortcode_structure"] = st.text(11);
  r["shortcode_codes_json"] = st.text(12);
  r["coach_code"] = st.text(13);
  r["staff_code"] = st.text(14);
  r["mlb_coach_position_based"] = st.int64(15) != 0;
  r["mlb_coach_number_based"] = st.int64(16) != 0;
  r["created_at"] = st.text(17);
  r["updated_at"] = st.text(18);
  // Comes from the counting subquery, not from a stored column, so it is current at each read and
  // 0 for a roster without rows.
  r["row_count"] = st.int64(19);
  return r;
}

}  // namespace

Result<Json> cmd_rosters_create(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto in = QTRY(ctx.arg<NewRoster>("input"));
  // One hold across the insert and the id read, so the id is this insert's.
  auto conn = pool->writer();
  // The values are bound by position, so the arguments must follow the column list exactly. The
  // id, last_fetched_at and both timestamps are not named and get whatever the table gives them by
  // default.
  QTRY_VOID(conn->exec_params(
      "INSERT INTO rosters (name, template_id, league, teams_json, source_kind, source_file, "
      "auto_update, column_count, columns_config_json, shortcode_structure, "
      "shortcode_codes_json, coach_code, staff_code, mlb_coach_position_based, "
      "mlb_coach_number_based) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
      in.name, in.template_id, in.league, in.teams_json, in.source_kind, in.source_file,
      in.auto_update, in.column_count, in.columns_config_json, in.shortcode_structure,
      in.shortcode_codes_json, in.coach_code, in.staff_code, in.mlb_coach_position_based,
      in.mlb_coach_number_based));
  return Json(conn->last_insert_rowid());
}

Result<Json> cmd_rosters_get(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto id = QTRY(ctx.arg<int64_t>("id"));
  // An id without a roster is not an error: the optional comes back empty and the page gets null.
  // Only a failing query ends the command here.
  auto found = QTRY(pool->writer()->query_optional(std::string(kRosterColumns) + " WHERE r.id = ?1",
                                                   read_roster, id));
  return found ? std::move(*found) : Json(nullptr);
}

Result<Json> cmd_rosters_list(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  // NOCASE folds ASCII letters only, so "alpha" comes before "Beta", but accented capitals are not
  // matched with their small forms. Rosters whose names compare equal have no promised order.
  auto rosters = QTRY(pool->writer()->query_all(
      std::string(kRosterColumns) + " ORDER BY r.name COLLATE NOCASE", read_roster));
  return Json(std::move(rosters));
}

Result<Json> cmd_rosters_update(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto in = QTRY(ctx.arg<UpdateRoster>("input"));
  // The id is bound last, as ?15, although it comes first in the record. The template,
  // last_fetched_at and created_at are not in the list and keep their values; an empty league or
  // source file is written as NULL.
  QTRY_VOID(pool->writer()->exec_params(
      "UPDATE rosters SET name = ?1, league = ?2, teams_json = ?3, source_kind = ?4, "
      "source_file = ?5, auto_update = ?6, column_count = ?7, columns_config_json = ?8, "
      "shortcode_structure = ?9, shortcode_codes_json = ?10, coach_code = ?11, staff_code = ?12, "
      "mlb_coach_position_based = ?13, mlb_coach_number_based = ?14, "
      "updated_at = CURRENT_TIMESTAMP WHERE id = ?15",
      in.name, in.league, in.teams_json, in.source_kind, in.source_file, in.auto_update,
      in.column_count, in.columns_config_json, in.shortcode_structure, in.shortcode_codes_json,
      in.coach_code, in.staff_code, in.mlb_coach_position_based, in.mlb_coach_number_based, in.id));
  return nullptr;
}

// The single placeholder is the roster's id, which run_by_id fills in, as in the commands below.
Result<Json> cmd_rosters_delete(CommandContext& ctx) {
  return run_by_id(ctx, "DELETE FROM rosters WHERE id = ?1");
}

// Sets the source whatever it was before, so a detached roster counts as 'ostvik' again after
// this. It leaves auto_update alone, so the 0 written by detaching stays until an update changes
// it.
Result<Json> cmd_rosters_mark_fetched(CommandContext& ctx) {
  return run_by_id(
      ctx,
      "UPDATE rosters SET last_fetched_at = CURRENT_TIMESTAMP, source_kind = 'ostvik', "
      "updated_at = CURRENT_TIMESTAMP WHERE id = ?1");
}

// Stamps the same two times as marking a fetch, but keeps source_kind, so an import does not
// change where the roster is said to come from.
Result<Json> cmd_rosters_mark_imported(CommandContext& ctx) {
  return run_by_id(ctx,
                   "UPDATE rosters SET last_fetched_at = CURRENT_TIMESTAMP, "
                   "updated_at = CURRENT_TIMESTAMP WHERE id = ?1");
}

// The test on source_kind makes this act once: a second call, or one on a roster of another kind,
// matches no row and leaves even updated_at as it was. The rows of the roster are not touched.
Result<Json> cmd_rosters_detach_from_ostvik(CommandContext& ctx) {
  return run_by_id(ctx,
                   "UPDATE rosters SET source_kind = 'detached_ostvik', auto_update = 0, "
                   "updated_at = CURRENT_TIMESTAMP WHERE id = ?1 AND source_kind = 'ostvik'");
}

}  // namespace quillmar::commands
