// A roster's per-team prefixes and suffixes.
#include "commands/roster/commands.h"
#include "commands/roster/records.h"
#include "commands/roster/replace_children.h"
#include "db/pool.h"

namespace quillmar::commands {

// Settings with the same sort_index are ordered by team name, ignoring ASCII case. This goes
// through the writer connection, as the replace command does.
Result<Json> cmd_roster_team_settings_list(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto roster_id = QTRY(ctx.arg<int64_t>("rosterId"));
  auto rows = QTRY(pool->writer()->query_all(
      "SELECT id, roster_id, team_name, prefix, suffix, sort_index FROM roster_team_settings "
      "WHERE roster_id = ?1 ORDER BY sort_index, team_name COLLATE NOCASE",
      [](db::Statement& st) {
        // The indexes 0 to 5 match the SELECT above, so the two have to change together.
        Json s = Json::object();
        s["id"] = st.int64(0);
        s["roster_id"] = st.int64(1);
        s["team_name"] = st.text(2);
        s["prefix"] = st.text(3);
        s["suffix"] = st.text(4);
        s["sort_index"] = st.int64(5);
        return s;
      },
      roster_id));
  return Json(std::move(rows));
}

// Replaces the roster's settings as a whole through replace_children: a team left out of the list
// loses its prefix and suffix. The stored ids aren't carried over, since the INSERT doesn't name
// them.
Result<Json> cmd_roster_team_settings_replace(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto roster_id = QTRY(ctx.arg<int64_t>("rosterId"));
  auto settings = QTRY(ctx.arg<std::vector<NewRosterTeamSetting>>("settings"));
  auto conn = pool->writer();
  QTRY_VOID(replace_children(
      *conn, "DELETE FROM roster_team_settings WHERE roster_id = ?1",
      "INSERT INTO roster_team_settings (roster_id, team_name, prefix, suffix, sort_index) "
      "VALUES (?1, ?2, ?3, ?4, ?5)",
      roster_id, settings, [&](db::Statement& st, const NewRosterTeamSetting& s, int64_t) {
        // Bound in the order ?1 to ?5. The roster id is the captured argument, so the settings
        // can't point at another roster.
        st.bind_all(roster_id, s.team_name, s.prefix, s.suffix, s.sort_index);
        return true;
      }));
  return nullptr;
}

}  // namespace quillmar::commands
