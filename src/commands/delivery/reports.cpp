#include "commands/delivery/reports.h"

#include <optional>
#include <string>

#include "db/pool.h"

namespace quillmar::commands {

namespace {

// The date bounds decide only which jobs count toward last_seen; the counts take every
// linked photo and its job.
constexpr std::string_view kPhotosPerSubject = R"SQL(
SELECT s.id, s.external_id, s.display_name, s.team_or_group, s.jersey_number, s.is_staff,
       COUNT(DISTINCT ps.photo_id) AS photo_count,
       COUNT(DISTINCT jp.job_id) AS job_count,
       MAX(j.shoot_date) AS last_seen
FROM subjects s
LEFT JOIN photo_subjects ps ON ps.subject_id = s.id
LEFT JOIN job_photos jp ON jp.id = ps.photo_id
LEFT JOIN jobs j ON j.id = jp.job_id AND j.organization_id = s.organization_id
     AND (?2 IS NULL OR j.shoot_date >= ?2) AND (?3 IS NULL OR j.shoot_date <= ?3)
WHERE s.organization_id = ?1
GROUP BY s.id
ORDER BY photo_count DESC, s.display_name COLLATE NOCASE)SQL";

// Every face count of a job in one walk of the organization's job photos and their faces,
// instead of one walk per count. CROSS JOIN keeps that order (left to itself the planner may
// pick the match_source_cascade index and scan every face of every job), and grouping by the
// job's own id lets the walk arrive in group order, with no sort. A face counts toward the
// jersey agreement only when its matched subject exists and has a number.
constexpr std::string_view kCascadeStats = R"SQL(
WITH face_counts AS (
  SELECT oj.id AS job_id,
    COUNT(*) AS faces_total,
    SUM(CASE WHEN fd.match_source_cascade = 'adaface_direct' THEN 1 ELSE 0 END) AS direct,
    SUM(CASE WHEN fd.match_source_cascade = 'borderline' THEN 1 ELSE 0 END) AS borderline,
    SUM(CASE WHEN fd.match_source_cascade = 'below_floor' THEN 1 ELSE 0 END) AS below_floor,
    SUM(CASE WHEN fd.ocr_number IS NOT NULL AND fd.ocr_number != '' THEN 1 ELSE 0 END) AS ocr_read,
    SUM(CASE WHEN fd.ocr_number IS NOT NULL AND fd.ocr_number != ''
              AND s.jersey_number IS NOT NULL AND fd.ocr_number = s.jersey_number
             THEN 1 ELSE 0 END) AS ocr_agreed,
    SUM(CASE WHEN fd.ocr_number IS NOT NULL AND fd.ocr_number != ''
              AND s.jersey_number IS NOT NULL AND fd.ocr_number != s.jersey_number
             THEN 1 ELSE 0 END) AS ocr_disagreed
  FROM jobs oj
  JOIN job_photos jp ON jp.job_id = oj.id
  CROSS JOIN face_detections fd ON fd.photo_id = jp.id
  LEFT JOIN subjects s ON s.id = fd.matched_subject_id
  WHERE oj.organization_id = ?1
  GROUP BY oj.id)
SELECT j.id, j.external_id, j.name, j.shoot_date, j.status,
  COALESCE(fc.faces_total, 0), COALESCE(fc.direct, 0), COALESCE(fc.borderline, 0),
  COALESCE(fc.below_floor, 0),
  COALESCE(j.cascade_aws_calls_made, 0),
  COALESCE(j.cascade_aws_calls_skipped_high, 0),
  COALESCE(j.cascade_aws_calls_skipped_low, 0),
  COALESCE(j.cascade_high_threshold, 0.40),
  COALESCE(j.cascade_low_threshold, 0.30),
  COALESCE(fc.ocr_read, 0), COALESCE(fc.ocr_agreed, 0), COALESCE(fc.ocr_disagreed, 0),
  (SELECT COUNT(*) FROM face_embeddings fe
    WHERE fe.source_image_path LIKE 'alternate:%'
      AND fe.subject_id IN (SELECT DISTINCT ps.subject_id FROM photo_subjects ps
                            JOIN job_photos jp ON jp.id = ps.photo_id WHERE jp.job_id = j.id))
FROM jobs j
LEFT JOIN face_counts fc ON fc.job_id = j.id
WHERE j.organization_id = ?1
ORDER BY j.id DESC)SQL";

Json text_or_null(const db::Statement& st, int i) {
  return st.is_null(i) ? Json(nullptr) : Json(st.text(i));
}

Json read_subject_count(db::Statement& st) {
  return Json{{"subject_id", st.int64(0)},
              {"external_id", st.text(1)},
              {"display_name", st.text(2)},
              {"team_or_group", text_or_null(st, 3)},
              {"jersey_number", text_or_null(st, 4)},
              {"is_staff", st.int64(5) != 0},
              {"photo_count", st.int64(6)},
              {"job_count", st.int64(7)},
              {"last_seen", text_or_null(st, 8)}};
}

Json read_cascade(db::Statement& st) {
  return Json{{"job_id", st.int64(0)},
              {"external_id", st.text(1)},
              {"name", st.text(2)},
              {"shoot_date", text_or_null(st, 3)},
              {"status", st.text(4)},
              {"faces_total", st.int64(5)},
              {"faces_adaface_direct", st.int64(6)},
              {"faces_borderline", st.int64(7)},
              {"faces_below_floor", st.int64(8)},
              {"aws_calls_made", st.int64(9)},
              {"aws_calls_skipped_high", st.int64(10)},
              {"aws_calls_skipped_low", st.int64(11)},
              {"cascade_high_threshold", st.dbl(12)},
              {"cascade_low_threshold", st.dbl(13)},
              {"ocr_numbers_read", st.int64(14)},
              {"ocr_agreed_with_match", st.int64(15)},
              {"ocr_disagreed_with_match", st.int64(16)},
              {"alternates_in_use", st.int64(17)}};
}

}  // namespace

Result<Json> cmd_reports_photos_per_subject(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto org = QTRY(ctx.arg<int64_t>("organizationId"));
  auto start = QTRY(ctx.opt_arg<std::string>("startDate"));
  auto end = QTRY(ctx.opt_arg<std::string>("endDate"));
  auto rows =
      QTRY(pool->writer()->query_all(kPhotosPerSubject, read_subject_count, org, start, end));
  return Json(std::move(rows));
}

Result<Json> cmd_reports_cascade_stats(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto org = QTRY(ctx.arg<int64_t>("organizationId"));
  auto rows = QTRY(pool->writer()->query_all(kCascadeStats, read_cascade, org));
  return Json(std::move(rows));
}

}  // namespace quillmar::commands
