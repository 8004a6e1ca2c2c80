#include "commands/roster/by_id.h"
#include "commands/roster/commands.h"
#include "commands/roster/records.h"
#include "db/pool.h"

namespace quillmar::roster {

Result<Json> cmd_rosters_update(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto in = QTRY(ctx.arg<UpdateRoster>("input"));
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

Result<Json> cmd_rosters_delete(CommandContext& ctx) {
  return run_by_id(ctx, "DELETE FROM rosters WHERE id = ?1");
}

Result<Json> cmd_rosters_mark_fetched(CommandContext& ctx) {
  return run_by_id(
      ctx,
      "UPDATE rosters SET last_fetched_at = CURRENT_TIMESTAMP, source_kind = 'ostvik', "
      "updated_at = CURRENT_TIMESTAMP WHERE id = ?1");
}

Result<Json> cmd_rosters_mark_imported(CommandContext& ctx) {
  return run_by_id(ctx,
                   "UPDATE rosters SET last_fetched_at = CURRENT_TIMESTAMP, "
                   "updated_at = CURRENT_TIMESTAMP WHERE id = ?1");
}

Result<Json> cmd_rosters_detach_from_ostvik(CommandContext& ctx) {
  return run_by_id(ctx,
                   "UPDATE rosters SET source_kind = 'detached_ostvik', auto_update = 0, "
                   "updated_at = CURRENT_TIMESTAMP WHERE id = ?1 AND source_kind = 'ostvik'");
}

}  // namespace quillmar::roster
