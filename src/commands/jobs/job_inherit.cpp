/*
 * Fills a new job from earlier jobs of the same folder in two independent halves, roster and team
 * kit. Each half first checks that the new job has no such rows, then finds a donor job and copies
 * its rows with one INSERT ... SELECT. The halves may use different donors, and a failure in one
 * is logged without stopping the other.
 */
#include "commands/jobs/job_inherit.h"

#include "core/log.h"
#include "store/team_kits.h"

namespace quillmar::commands {

namespace {

constexpr std::string_view kTarget = "quillmar_desktop_lib::commands::jobs";

Result<int64_t> count_of(db::Connection& conn, std::string_view sql, int64_t job_id) {
  return conn.query_one(
      sql, [](db::Statement& s) { return s.int64(0); }, job_id);
}

// Expects SQL with the folder as ?1 and the new job as ?2; no match is an empty optional.
Result<std::optional<int64_t>> prior_job(db::Connection& conn, std::string_view sql,
                                         const std::string& folder, int64_t job_id) {
  return conn.query_optional(
      sql, [](db::Statement& s) { return s.int64(0); }, folder, job_id);
}

// The roster half: the copied row count, 0 when there was nothing to copy.
Result<int> inherit_roster(db::Connection& conn, int64_t job_id, const std::string& folder) {
  // A job that already has a roster is left as it is, so a second run adds nothing.
  if (QTRY(count_of(conn, "SELECT COUNT(*) FROM job_assignments WHERE job_id = ?1", job_id)) > 0)
    return 0;
  // The highest id counts as the most recent. If job 3 has a roster, job 5 has none and job 8 is
  // new, EXISTS passes over 5 and the roster comes from 3.
  auto prior = QTRY(prior_job(
      conn,
      "SELECT j.id FROM jobs j WHERE j.source_folder = ?1 AND j.id <> ?2 AND EXISTS (SELECT 1 "
      "FROM job_assignments ja WHERE ja.job_id = j.id) ORDER BY j.id DESC LIMIT 1",
      folder, job_id));
  if (!prior) return 0;
  // One statement, so the roster is copied whole or not at all.
  return conn.exec_params(
      "INSERT INTO job_assignments (job_id, subject_id, stamp_value, secondary_code) SELECT ?1, "
      "subject_id, stamp_value, secondary_code FROM job_assignments WHERE job_id = ?2",
      job_id, *prior);
}

// The kit half; the switch is copied when the prior kit job had it on.
Result<int> inherit_kit(db::Connection& conn, int64_t job_id, const std::string& folder) {
  if (QTRY(count_of(conn, "SELECT COUNT(*) FROM job_team_kit WHERE job_id = ?1", job_id)) > 0)
    return 0;
  auto prior = QTRY(prior_job(
      conn,
      "SELECT j.id FROM jobs j WHERE j.source_folder = ?1 AND j.id <> ?2 AND EXISTS (SELECT 1 "
      "FROM job_team_kit k WHERE k.job_id = j.id) ORDER BY j.id DESC LIMIT 1",
      folder, job_id));
  // Without a donor kit the switch is not looked at either.
  if (!prior) return 0;
  int copied = QTRY(conn.exec_params(
      "INSERT INTO job_team_kit (job_id, category_id, rgb) SELECT ?1, category_id, rgb FROM "
      "job_team_kit WHERE job_id = ?2",
      job_id, *prior));
  // A failed read of the prior switch leaves the new one off, without a word.
  if (store::job_team_color_filter_enabled(conn, *prior))
    QTRY_VOID(store::set_team_color_filter(conn, job_id, true));
  // Counts the copied colors only, not the switch.
  return copied;
}

}  // namespace

// A result of 0 means there was nothing to do and is not logged.
void inherit_from_prior_jobs(db::Connection& conn, int64_t job_id, const std::string& folder) {
  auto roster = inherit_roster(conn, job_id, folder);
  if (!roster)
    LOG_WARN(kTarget, "jobs_create {}: roster inherit skipped: {}", job_id, roster.error().chain());
  else if (*roster > 0)
    LOG_INFO(kTarget,
             "jobs_create {}: inherited {} roster assignment(s) from prior job for folder {}",
             job_id, *roster, folder);

  auto kit = inherit_kit(conn, job_id, folder);
  if (!kit)
    LOG_WARN(kTarget, "jobs_create {}: kit inherit skipped: {}", job_id, kit.error().chain());
  else if (*kit > 0)
    LOG_INFO(kTarget, "jobs_create {}: inherited {} team kit color(s) from prior job for folder {}",
             job_id, *kit, folder);
}

}  // namespace quillmar::commands
