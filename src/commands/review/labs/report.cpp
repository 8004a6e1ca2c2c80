// labs_reference_report: how matching with alternate references compared with headshots alone
// over one job's shadow log, and which subjects hold alternates.

#include <cmath>

#include "commands/review/labs/labs.h"
#include "db/pool.h"
#include "db/settings_store.h"

namespace quillmar::commands {

namespace {

// The order is a contract with the command below, which reads the results by index: total,
// agreeing, matched only before, matched only now, matched by both to different subjects. A new
// count needs a matching size, loop bound and output key.
constexpr const char* kCounts[] = {
    "SELECT COUNT(*) FROM match_shadow_log WHERE job_id = ?1",
    "SELECT COUNT(*) FROM match_shadow_log WHERE job_id = ?1 AND agree = 1",
    "SELECT COUNT(*) FROM match_shadow_log WHERE job_id = ?1 AND old_source != 'unmatched' AND "
    "new_source = 'unmatched'",
    "SELECT COUNT(*) FROM match_shadow_log WHERE job_id = ?1 AND new_source != 'unmatched' AND "
    "old_source = 'unmatched'",
    "SELECT COUNT(*) FROM match_shadow_log WHERE job_id = ?1 AND old_source != 'unmatched' AND "
    "new_source != 'unmatched' AND old_subject_id != new_subject_id",
};

constexpr const char* kDisagreements =
    "SELECT msl.detection_id, jp.file_path, s_old.display_name, msl.old_score, msl.old_source, "
    "s_new.display_name, msl.new_score, msl.new_source FROM match_shadow_log msl JOIN job_photos "
    "jp ON jp.id = msl.photo_id LEFT JOIN subjects s_old ON s_old.id = msl.old_subject_id LEFT "
    "JOIN subjects s_new ON s_new.id = msl.new_subject_id WHERE msl.job_id = ?1 AND msl.agree = 0 "
    "ORDER BY ABS(COALESCE(msl.old_score, 0) - COALESCE(msl.new_score, 0)) DESC LIMIT 100";

// A NULL path is turned into an empty string first, because NULL NOT LIKE is NULL and the row
// would count in neither sum. The win counts are subqueries, not joins, so several embeddings of
// one subject cannot multiply them. Embeddings are counted across the whole gallery, while wins
// belong to the given job. ORDER BY 4 means the alternates column.
constexpr const char* kReferenceSubjects =
    "SELECT s.id, s.display_name, SUM(CASE WHEN COALESCE(fe.source_image_path, '') NOT LIKE "
    "'alternate:%' THEN 1 ELSE 0 END), SUM(CASE WHEN COALESCE(fe.source_image_path, '') LIKE "
    "'alternate:%' THEN 1 ELSE 0 END), (SELECT COUNT(*) FROM match_shadow_log m WHERE m.job_id = "
    "?1 AND m.old_subject_id = s.id AND m.old_source != 'unmatched'), (SELECT COUNT(*) FROM "
    "match_shadow_log m WHERE m.job_id = ?1 AND m.new_subject_id = s.id AND m.new_source != "
    "'unmatched') FROM subjects s JOIN face_embeddings fe ON fe.subject_id = s.id GROUP BY s.id, "
    "s.display_name HAVING SUM(CASE WHEN COALESCE(fe.source_image_path, '') LIKE 'alternate:%' "
    "THEN 1 ELSE 0 END) > 0 ORDER BY 4 DESC";

Json opt_text(db::Statement& st, int i) {
  auto v = st.opt_text(i);
  return v ? Json(*v) : Json(nullptr);
}
// JSON has no form for NaN or infinity, so such a score is given as null, just like a missing one.
Json score(db::Statement& st, int i) {
  auto v = st.opt_dbl(i);
  return v && std::isfinite(*v) ? Json(*v) : Json(nullptr);
}

}  // namespace

Result<Json> cmd_labs_reference_report(CommandContext& ctx) {
  auto job_id = QTRY(ctx.arg<int64_t>("jobId"));
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  bool enabled = false;
  {
    // The inner block ends this hold before the writer is taken again for the report queries.
    auto conn = pool->writer();
    enabled = db::settings::references_v2_enabled(*conn);
  }
  auto conn = pool->writer();
  int64_t counts[5] = {};
  for (size_t i = 0; i < 5; ++i)
    counts[i] = QTRY(conn->query_one(
        kCounts[i], [](db::Statement& st) { return st.int64(0); }, job_id));
  // The list stops at 100 rows while the counts cover the whole log, so it can be shorter than the
  // disagree figure.
  auto disagreements = QTRY(conn->query_all(
      kDisagreements,
      [](db::Statement& st) {
        Json d = Json::object();
        auto detection = st.opt_int64(0);
        d["detection_id"] = detection ? Json(*detection) : Json(nullptr);
        d["photo_path"] = st.text(1);
        d["old_subject_name"] = opt_text(st, 2);
        d["old_score"] = score(st, 3);
        d["old_source"] = opt_text(st, 4);
        d["new_subject_name"] = opt_text(st, 5);
        d["new_score"] = score(st, 6);
        d["new_source"] = opt_text(st, 7);
        return d;
      },
      job_id));
  auto subjects = QTRY(conn->query_all(
      kReferenceSubjects,
      [](db::Statement& st) {
        Json s = Json::object();
        // These indexes follow the select list of kReferenceSubjects, so reordering its columns
        // means changing them too.
        s["subject_id"] = st.int64(0);
        s["display_name"] = st.text(1);
        s["headshots"] = st.int64(2);
        s["alternates"] = st.int64(3);
        s["old_wins"] = st.int64(4);
        s["new_wins"] = st.int64(5);
        return s;
      },
      job_id));

  Json out = Json::object();
  out["job_id"] = job_id;
  out["labs_enabled"] = enabled;
  out["faces_scored"] = counts[0];
  out["agree"] = counts[1];
  // Derived rather than queried: 120 faces scored and 110 agreeing give 10. A row whose agree is
  // neither 1 nor 0 would count here yet not be listed.
  out["disagree"] = counts[0] - counts[1];
  out["old_only"] = counts[2];
  out["new_only"] = counts[3];
  out["subject_changed"] = counts[4];
  out["disagreements"] = Json(std::move(disagreements));
  out["reference_subjects"] = Json(std::move(subjects));
  return out;
}

}  // namespace quillmar::commands
