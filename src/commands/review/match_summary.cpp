/*
 * Answers two progress questions with aggregate SQL, for one job when jobId is given and for all
 * jobs otherwise. The summary command builds its count statements through shared helpers that add
 * the job condition, runs them under one hold of the writer, and derives the remaining figures in
 * memory after the hold ends. The source counts use an assembled query with a grouped result
 * instead. The SQL text and the binding must agree on whether a job is present, so both are driven
 * by the same optional.
 */
#include "commands/review/match_summary.h"

#include <string>

#include "db/assembled_query.h"
#include "db/pool.h"

namespace quillmar::commands {

namespace {

// One count, on a fresh statement; `job` binds ?1 when there is one.
Result<int64_t> count(db::Connection& conn, const std::string& sql, std::optional<int64_t> job) {
  // The caller's SQL must contain ?1 exactly when job is set. A step that yields no row is an
  // error here, which matters for the per-job switch lookup, where the job may not exist.
  auto st = QTRY(conn.prepare(sql));
  if (job) st.bind(1, *job);
  if (!QTRY(st.step())) return fail(std::string(db::kNoRows));
  return st.int64(0);
}

// The one-job form adds `job_filter` (binding ?1) to the statement's own condition, if any.
std::string scoped(std::string_view head, std::string_view condition, std::optional<int64_t> job,
                   std::string_view job_filter) {
  // With a job, "status = 'pending'" becomes " WHERE job_id = ?1 AND status = 'pending'"; without
  // one it becomes " WHERE status = 'pending'". With neither job nor condition the head stands
  // alone.
  std::string sql(head);
  if (job) sql += " WHERE " + std::string(job_filter);
  if (!condition.empty()) sql += (job ? " AND " : " WHERE ") + std::string(condition);
  return sql;
}

// The engine name is spliced into the SQL as a literal, not bound, so this is meant for fixed
// names such as the two passed below. DISTINCT makes a photo with three approved faces count once.
std::string engine_matched(std::string_view engine, std::optional<int64_t> job) {
  return scoped(
      "SELECT COUNT(DISTINCT jp.id) FROM job_photos jp JOIN face_detections fd ON "
      "fd.photo_id = jp.id",
      "fd.engine = '" + std::string(engine) +
          "' AND fd.match_source = 'auto_approved' AND fd.matched_subject_id IS NOT NULL",
      job, "jp.job_id = ?1");
}

}  // namespace

Json to_json(const JobMatchSummary& s) {
  Json j = Json::object();
  j["total_photos"] = s.total_photos;
  j["matched_photos"] = s.matched_photos;
  j["scanned_unmatched_photos"] = s.scanned_unmatched_photos;
  j["pending_photos"] = s.pending_photos;
  j["auraface_matched_photos"] = s.auraface_matched_photos;
  j["aws_matched_photos"] = s.aws_matched_photos;
  j["aws_enabled"] = s.aws_enabled;
  return j;
}

Result<Json> cmd_processing_job_match_summary(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto job = QTRY(ctx.opt_arg<int64_t>("jobId"));
  JobMatchSummary s;
  int64_t pending_and_tagged = 0;
  std::optional<int64_t> aws_switch;
  {
    auto w = pool->writer();
    s.total_photos =
        QTRY(count(*w, scoped("SELECT COUNT(*) FROM job_photos", "", job, "job_id = ?1"), job));
    // The join gives one row per tag, so DISTINCT keeps a photo with two subjects from counting
    // twice.
    s.matched_photos = QTRY(count(*w,
                                  scoped("SELECT COUNT(DISTINCT jp.id) FROM job_photos jp JOIN "
                                         "photo_subjects ps ON ps.photo_id = jp.id",
                                         "", job, "jp.job_id = ?1"),
                                  job));
    s.pending_photos = QTRY(count(
        *w, scoped("SELECT COUNT(*) FROM job_photos", "status = 'pending'", job, "job_id = ?1"),
        job));
    s.auraface_matched_photos = QTRY(count(*w, engine_matched("auraface", job), job));
    s.aws_matched_photos = QTRY(count(*w, engine_matched("aws", job), job));
    // A photo both pending and tagged must be taken away only once.
    pending_and_tagged =
        QTRY(count(*w,
                   scoped("SELECT COUNT(*) FROM job_photos jp",
                          "jp.status = 'pending' AND EXISTS (SELECT 1 FROM photo_subjects ps WHERE "
                          "ps.photo_id = jp.id)",
                          job, "jp.job_id = ?1"),
                   job));
    // The cloud switch never fails the summary: no job row or a failed read counts as off.
    auto sw = job ? count(*w, "SELECT COALESCE(aws_enabled, 0) FROM jobs WHERE id = ?1", job)
                  : count(*w, "SELECT COUNT(*) FROM jobs WHERE COALESCE(aws_enabled, 0) = 1", job);
    // A failed count leaves the optional empty, and its error is dropped here instead of being
    // returned. Without a job the value is the number of jobs with the switch on, so anything
    // above zero reads as on.
    if (sw) aws_switch = *sw;
  }
  // With 100 photos, 60 tagged, 30 pending and 5 of those both, the rest is 100 - 60 - 30 + 5 =
  // 15. Without the last term the 5 would be subtracted twice, giving 10.
  int64_t rest = s.total_photos - s.matched_photos - s.pending_photos + pending_and_tagged;
  s.scanned_unmatched_photos = rest >= 1 ? rest : 0;
  // Existing cloud matches also report the engine as enabled, even after the switch has been
  // turned off.
  s.aws_enabled = (aws_switch && *aws_switch != 0) || s.aws_matched_photos > 0;
  return to_json(s);
}

Result<Json> cmd_processing_review_source_counts(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto job = QTRY(ctx.opt_arg<int64_t>("jobId"));
  // The always-true condition lets the job filter be appended with AND whether or not it is the
  // first one.
  db::AssembledQuery q(
      "SELECT fd.match_source, COUNT(*) FROM face_detections fd JOIN job_photos jp ON jp.id = "
      "fd.photo_id WHERE 1=1");
  if (job) q.with(" AND jp.job_id = ?", *job);
  q.text(" GROUP BY fd.match_source");
  Json out = Json::array();
  {
    auto w = pool->writer();
    auto st = QTRY(q.prepare(*w));
    while (QTRY(st.step())) out.push_back(Json::array({st.text(0), st.int64(1)}));
  }
  // Each element is a two-item array of source and count, not an object. A source without
  // detections has no row and so no entry.
  return out;
}

}  // namespace quillmar::commands
