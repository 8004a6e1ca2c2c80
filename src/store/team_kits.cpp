#include "store/team_kits.h"

#include <fmt/format.h>

#include "db/pool.h"

namespace quillmar::store {

Result<TeamKit> load_job_team_kit(db::Connection& conn, int64_t job_id) {
  auto rows = QTRY(conn.query_all(
      "SELECT category_id, rgb FROM job_team_kit WHERE job_id = ?1 ORDER BY category_id, rgb",
      [](db::Statement& s) {
        return std::pair{s.int64(0), s.int64(1)};
      },
      job_id));
  TeamKit kit;
  for (const auto& [category, rgb] : rows) kit[category].push_back(rgb);
  return kit;
}

bool job_team_color_filter_enabled(db::Connection& conn, int64_t job_id) {
  auto on = conn.query_optional(
      "SELECT COALESCE(team_color_filter_enabled, 0) FROM jobs WHERE id = ?1",
      [](db::Statement& s) { return s.int64(0) != 0; }, job_id);
  return on && on->value_or(false);
}

Status set_team_color_filter(db::Connection& conn, int64_t job_id, bool on) {
  QTRY_VOID(conn.exec_params("UPDATE jobs SET team_color_filter_enabled = ?1 WHERE id = ?2",
                             on ? 1 : 0, job_id));
  return {};
}

// Adding a colour always switches the filter on, also when the colour was already stored.
// Removing never turns the switch off, not even with the last colour.
}  // namespace quillmar::store
