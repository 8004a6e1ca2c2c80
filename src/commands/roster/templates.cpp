/*
 * Stores roster templates and serves them back as JSON. Create and update first decode their input
 * through a shared field reader that demands an exact record, then write the 13 fields with one
 * statement. List and get share a SELECT prefix and a row reader, which are tied together by
 * column position. Create answers the new id, update answers null, and get answers the record or
 * null, so a page that wants the stored timestamps after a write has to read the template again.
 */
#include "commands/roster/templates.h"

#include "commands/roster/by_id.h"
#include "commands/roster/columns.h"
#include "core/text.h"
#include "db/pool.h"

namespace quillmar::commands {

namespace {

// The 13 template fields, read in field order after whatever the record has before them.
Status read_template_fields(RecordReader& r, commands::NewRosterTemplate& t) {
  // Each read stops the function on failure, so the error is that of the first field that fails.
  // Fields after it keep their defaults, but the callers drop the half-filled struct and pass on
  // the error.
  QTRY_VOID(r.required("name", t.name));
  QTRY_VOID(r.optional("description", t.description));
  QTRY_VOID(r.optional("league", t.league));
  QTRY_VOID(r.required("team_count", t.team_count));
  QTRY_VOID(r.required("column_count", t.column_count));
  QTRY_VOID(r.required("columns_config_json", t.columns_config_json));
  QTRY_VOID(r.required("shortcode_structure", t.shortcode_structure));
  QTRY_VOID(r.required("shortcode_codes_json", t.shortcode_codes_json));
  QTRY_VOID(r.required("coach_code", t.coach_code));
  QTRY_VOID(r.required("staff_code", t.staff_code));
  QTRY_VOID(r.required("mlb_coach_position_based", t.mlb_coach_position_based));
  QTRY_VOID(r.required("mlb_coach_number_based", t.mlb_coach_number_based));
  QTRY_VOID(r.required("default_teams_json", t.default_teams_json));
  // This closes the record, so a caller with fields of its own has to read them before calling
  // this helper.
  return r.finish_exact();
}

}  // namespace

}  // namespace quillmar::commands

namespace quillmar {
Result<commands::NewRosterTemplate> JsonDecoder<commands::NewRosterTemplate>::decode(
    const Json& v) {
  commands::NewRosterTemplate t;
  // The 13 is the number of fields the helper reads; a field added to the struct needs both a read
  // there and a higher count here and in the update decoder.
  RecordReader r(v, "struct NewRosterTemplate", 13);
  QTRY_VOID(commands::read_template_fields(r, t));
  return t;
}
}  // namespace quillmar

namespace quillmar {
Result<commands::UpdateRosterTemplate> JsonDecoder<commands::UpdateRosterTemplate>::decode(
    const Json& v) {
  commands::UpdateRosterTemplate u;
  // 14 is the id plus the 13 shared fields.
  RecordReader r(v, "struct UpdateRosterTemplate", 14);
  // The id has to come first, because the shared helper ends the record after its last field.
  QTRY_VOID(r.required("id", u.id));
  QTRY_VOID(commands::read_template_fields(r, u.fields));
  return u;
}
}  // namespace quillmar

namespace quillmar::commands {

namespace {

// Shared by list and get, so both answer the same shape. The text ends without a space, so
// whatever is appended must start with one, as " WHERE id = ?1" does.
constexpr std::string_view kTemplateColumns =
    "SELECT id, name, description, league, team_count, column_count, columns_config_json, "
    "shortcode_structure, shortcode_codes_json, coach_code, staff_code, "
    "mlb_coach_position_based, mlb_coach_number_based, default_teams_json, created_at, "
    "updated_at FROM roster_templates";

// The indexes 0 to 15 follow kTemplateColumns; a column inserted in the middle shifts those after
// it.
Json read_template(db::Statement& st) {
  Json t = Json::object();
  t["id"] = st.int64(0);
  t["name"] = st.text(1);
  t["description"] = text_or_null(st, 2);
  t["league"] = text_or_null(st, 3);
  t["team_count"] = st.int64(4);
  t["column_count"] = st.int64(5);
  t["columns_config_json"] = st.text(6);
  t["shortcode_structure"] = st.text(7);
  t["shortcode_codes_json"] = st.text(8);
  t["coach_code"] = st.text(9);
  t["staff_code"] = st.text(10);
  // SQLite has no boolean type, so the flags are read as integers and any value but 0 becomes
  // true.
  t["mlb_coach_position_based"] = st.int64(11) != 0;
  t["mlb_coach_number_based"] = st.int64(12) != 0;
  t["default_teams_json"] = st.text(13);
  t["created_at"] = st.text(14);
  t["updated_at"] = st.text(15);
  return t;
}

}  // namespace

// Names that differ only in ASCII case compare as equal here, so their order among themselves
// isn't fixed.
Result<Json> cmd_roster_templates_list(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto templates = QTRY(pool->writer()->query_all(
      std::string(kTemplateColumns) + " ORDER BY name COLLATE NOCASE", read_template));
  return Json(std::move(templates));
}

// An id without a template is not an error: the command succeeds with JSON null, and the page has
// to check for that.
Result<Json> cmd_roster_templates_get(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto id = QTRY(ctx.arg<int64_t>("id"));
  auto found = QTRY(pool->writer()->query_optional(std::string(kTemplateColumns) + " WHERE id = ?1",
                                                   read_template, id));
  return found ? std::move(*found) : Json(nullptr);
}

Result<Json> cmd_roster_templates_create(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto in = QTRY(ctx.arg<NewRosterTemplate>("input"));
  // One hold across the insert and the id read, so the id is this insert's.
  auto conn = pool->writer();
  // The name is stored without surrounding white space, while the other texts go in as received.
  // The id and both timestamps aren't listed, so the table's own definitions fill them.
  QTRY_VOID(conn->exec_params(
      "INSERT INTO roster_templates (name, description, league, team_count, column_count, "
      "columns_config_json, shortcode_structure, shortcode_codes_json, coach_code, staff_code, "
      "mlb_coach_position_based, mlb_coach_number_based, default_teams_json) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
      trim_white_space(in.name), in.description, in.league, in.team_count, in.column_count,
      in.columns_config_json, in.shortcode_structure, in.shortcode_codes_json, in.coach_code,
      in.staff_code, in.mlb_coach_position_based, in.mlb_coach_number_based,
      in.default_teams_json));
  return Json(conn->last_insert_rowid());
}

// Replaces all 13 fields at once; an empty description or league therefore overwrites the stored
// one. The name is trimmed as on create. updated_at is set by SQLite in UTC, and created_at is
// left alone.
Result<Json> cmd_roster_templates_update(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto in = QTRY(ctx.arg<UpdateRosterTemplate>("input"));
  const auto& t = in.fields;
  QTRY_VOID(pool->writer()->exec_params(
      "UPDATE roster_templates SET name = ?1, description = ?2, league = ?3, team_count = ?4, "
      "column_count = ?5, columns_config_json = ?6, shortcode_structure = ?7, "
      "shortcode_codes_json = ?8, coach_code = ?9, staff_code = ?10, "
      "mlb_coach_position_based = ?11, mlb_coach_number_based = ?12, default_teams_json = ?13, "
      "updated_at = CURRENT_TIMESTAMP WHERE id = ?14",
      trim_white_space(t.name), t.description, t.league, t.team_count, t.column_count,
      t.columns_config_json, t.shortcode_structure, t.shortcode_codes_json, t.coach_code,
      t.staff_code, t.mlb_coach_position_based, t.mlb_coach_number_based, t.default_teams_json,
      in.id));
  return nullptr;
}

// Only the template row is named here; the page copies layouts onto rosters, and this statement
// doesn't touch those.
Result<Json> cmd_roster_templates_delete(CommandContext& ctx) {
  return run_by_id(ctx, "DELETE FROM roster_templates WHERE id = ?1");
}

}  // namespace quillmar::commands
