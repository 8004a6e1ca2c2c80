/*
 * Keeps a set of colours per job and category and a filter switch per job, and lets the page read
 * and change both. The helpers work on a connection their caller holds; the commands take the
 * pool's writer and pass it on. The status joins the categories of the job's assigned subjects
 * with the stored colours, so a category that has colours but no assigned subject is not reported.
 */
#include "commands/team_color.h"

#include <fmt/format.h>

#include "db/pool.h"

namespace quillmar {

// Rows (3, 255), (3, 9000) and (5, 16) become 3 with [255, 9000] and 5 with [16]; the query's
// order keeps each list ascending. A job without rows gives an empty kit, not an error.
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

// A failed query, an id that names no job and a NULL column all read as off.
bool job_team_color_filter_enabled(db::Connection& conn, int64_t job_id) {
  auto on = conn.query_optional(
      "SELECT COALESCE(team_color_filter_enabled, 0) FROM jobs WHERE id = ?1",
      [](db::Statement& s) { return s.int64(0) != 0; }, job_id);
  return on && on->value_or(false);
}

// Also succeeds when no row matches. A caller that must know whether the job exists asks changes()
// on the same connection afterwards.
Status set_team_color_filter(db::Connection& conn, int64_t job_id, bool on) {
  QTRY_VOID(conn.exec_params("UPDATE jobs SET team_color_filter_enabled = ?1 WHERE id = ?2",
                             on ? 1 : 0, job_id));
  return {};
}

Result<Json> cmd_team_color_status(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto job_id = QTRY(ctx.arg<int64_t>("jobId"));
  Json teams = Json::array();
  bool enabled = false;
  {
    // The reads share one writer handle, whose scope ends before the answer is put together.
    auto w = pool->writer();
    enabled = job_team_color_filter_enabled(*w, job_id);
    auto kit = QTRY(load_job_team_kit(*w, job_id));
    // The teams of the assigned subjects, by name in byte order (upper case first).
    auto rows = QTRY(w->query_all(
        "SELECT DISTINCT s.category_id, c.name FROM job_assignments ja JOIN subjects s ON s.id = "
        "ja.subject_id JOIN categories c ON c.id = s.category_id WHERE ja.job_id = ?1 AND "
        "s.category_id IS NOT NULL ORDER BY c.name",
        [](db::Statement& s) {
          return std::pair{s.int64(0), s.text(1)};
        },
        job_id));
    // Bound by non-const reference so that the name can be moved out of the row.
    for (auto& [category, name] : rows) {
      auto colors = kit.find(category);
      Json team = Json::object();
      team["category_id"] = category;
      team["name"] = std::move(name);
      // A category without stored colours is still listed, with an empty array instead of a
      // missing field.
      team["colors"] = colors == kit.end() ? Json::array() : Json(colors->second);
      teams.push_back(std::move(team));
    }
  }
  Json out = Json::object();
  out["enabled"] = enabled;
  out["teams"] = std::move(teams);
  return out;
}

Result<Json> cmd_team_color_set_enabled(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto job_id = QTRY(ctx.arg<int64_t>("jobId"));
  auto enabled = QTRY(ctx.arg<bool>("enabled"));
  // Held in a variable because changes() below must be asked of the connection that ran the
  // update.
  auto w = pool->writer();
  QTRY_VOID(set_team_color_filter(*w, job_id, enabled));
  // An id that names no job would otherwise look to the page as if the switch were set.
  if (w->changes() == 0) return fail(fmt::format("Job {} not found", job_id));
  return nullptr;
}

// Adding a colour always switches the filter on, also when the colour was already stored.
Result<Json> cmd_team_color_add(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto job_id = QTRY(ctx.arg<int64_t>("jobId"));
  auto category_id = QTRY(ctx.arg<int64_t>("categoryId"));
  auto rgb = QTRY(ctx.arg<int64_t>("rgb"));
  auto w = pool->writer();
  QTRY_VOID(w->exec_params(
      "INSERT OR IGNORE INTO job_team_kit (job_id, category_id, rgb) VALUES (?1, ?2, ?3)", job_id,
      category_id, rgb));
  QTRY_VOID(set_team_color_filter(*w, job_id, true));
  return nullptr;
}

// Removing never turns the switch off, not even with the last colour.
Result<Json> cmd_team_color_remove(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto job_id = QTRY(ctx.arg<int64_t>("jobId"));
  auto category_id = QTRY(ctx.arg<int64_t>("categoryId"));
  auto rgb = QTRY(ctx.arg<int64_t>("rgb"));
  auto w = pool->writer();
  // Removing a colour that is not stored deletes nothing and still answers null.
  QTRY_VOID(
      w->exec_params("DELETE FROM job_team_kit WHERE job_id = ?1 AND category_id = ?2 AND rgb = ?3",
                     job_id, category_id, rgb));
  return nullptr;
}

}  // namespace quillmar
