/*
 * Reports and edits a job's team kit colours, kept as rows of job_team_kit beside a per-job switch
 * that the store functions read and set. The status joins the switch, the kit and the teams of the
 * assigned subjects into one answer. Adding a colour also turns the switch on, while removing one
 * leaves it as it is. The arguments are read before the writer is taken, so a bad argument touches
 * no data.
 */
#include "commands/jobs/team_color.h"

#include <fmt/format.h>

#include "db/pool.h"
#include "store/team_kits.h"

namespace quillmar::commands {

Result<Json> cmd_team_color_status(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto job_id = QTRY(ctx.arg<int64_t>("jobId"));
  Json teams = Json::array();
  bool enabled = false;
  {
    // The three reads share one hold of the writer, so the switch, the kit and the teams belong to
    // the same moment.
    auto w = pool->writer();
    enabled = store::job_team_color_filter_enabled(*w, job_id);
    auto kit = QTRY(store::load_job_team_kit(*w, job_id));
    // The teams of the assigned subjects, by name in byte order (upper case first).
    auto rows = QTRY(w->query_all(
        "SELECT DISTINCT s.category_id, c.name FROM job_assignments ja JOIN subjects s ON s.id = "
        "ja.subject_id JOIN categories c ON c.id = s.category_id WHERE ja.job_id = ?1 AND "
        "s.category_id IS NOT NULL ORDER BY c.name",
        [](db::Statement& s) {
          return std::pair{s.int64(0), s.text(1)};
        },
        job_id));
    for (auto& [category, name] : rows) {
      // The team list leads and the kit is only looked up: a kit colour of a category without an
      // assigned subject does not appear, and a team without colours gets an empty array.
      auto colors = kit.find(category);
      Json team = Json::object();
      team["category_id"] = category;
      team["name"] = std::move(name);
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
  auto w = pool->writer();
  // The check below reads the row count of the latest write on this connection, so no other write
  // may come between.
  QTRY_VOID(store::set_team_color_filter(*w, job_id, enabled));
  // An id that names no job would otherwise look to the page as if the switch were set.
  if (w->changes() == 0) return fail(fmt::format("Job {} not found", job_id));
  return nullptr;
}

Result<Json> cmd_team_color_add(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto job_id = QTRY(ctx.arg<int64_t>("jobId"));
  auto category_id = QTRY(ctx.arg<int64_t>("categoryId"));
  auto rgb = QTRY(ctx.arg<int64_t>("rgb"));
  auto w = pool->writer();
  QTRY_VOID(w->exec_params(
      "INSERT OR IGNORE INTO job_team_kit (job_id, category_id, rgb) VALUES (?1, ?2, ?3)", job_id,
      category_id, rgb));
  // Reached only when the insert gave no error; a colour skipped by OR IGNORE still turns the
  // switch on.
  QTRY_VOID(store::set_team_color_filter(*w, job_id, true));
  return nullptr;
}

Result<Json> cmd_team_color_remove(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto job_id = QTRY(ctx.arg<int64_t>("jobId"));
  auto category_id = QTRY(ctx.arg<int64_t>("categoryId"));
  auto rgb = QTRY(ctx.arg<int64_t>("rgb"));
  auto w = pool->writer();
  // Succeeds also when no row matches, and taking away the last colour does not turn the switch
  // off.
  QTRY_VOID(
      w->exec_params("DELETE FROM job_team_kit WHERE job_id = ?1 AND category_id = ?2 AND rgb = ?3",
                     job_id, category_id, rgb));
  return nullptr;
}

}  // namespace quillmar::commands
