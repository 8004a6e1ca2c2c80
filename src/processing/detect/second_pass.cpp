/*
 * Looks for photos of a job in which two or more number-only detections carry the same number, and
 * logs how many rows it found. run_second_pass gathers the distinct categories, loads their
 * learned colour clusters, and queries the groups only when there are some clusters.
 */
#include "processing/detect/second_pass.h"

#include <set>

#include "core/log.h"

namespace quillmar::processing {

namespace {

constexpr std::string_view kTarget = "quillmar_desktop_lib::processing::detect";

// The inner query picks the photo and number pairs seen at least twice, the outer one returns
// their rows. Only the outer one asks for a subject, so in a pair where one face has none, the
// other comes back alone.
constexpr std::string_view kGroupsSql =
    "SELECT fd.id, fd.photo_id, fd.ocr_number, fd.bbox_x, fd.bbox_y, fd.bbox_w, fd.bbox_h, "
    "fd.matched_subject_id, jp.file_path FROM face_detections fd JOIN job_photos jp ON jp.id = "
    "fd.photo_id WHERE jp.job_id = ?1 AND fd.match_source = 'ocr_only' AND fd.ocr_number IS NOT "
    "NULL AND fd.matched_subject_id IS NOT NULL AND (fd.photo_id, fd.ocr_number) IN ( SELECT "
    "fd2.photo_id, fd2.ocr_number FROM face_detections fd2 JOIN job_photos jp2 ON jp2.id = "
    "fd2.photo_id WHERE jp2.job_id = ?1 AND fd2.match_source = 'ocr_only' AND fd2.ocr_number IS "
    "NOT NULL GROUP BY fd2.photo_id, fd2.ocr_number HAVING COUNT(*) >= 2 ) ORDER BY "
    "fd.photo_id, fd.ocr_number, fd.id";

}  // namespace

Result<std::vector<JerseyOnlyRow>> load_jersey_only_groups(db::Connection& conn, int64_t job_id) {
  return conn.query_all(
      kGroupsSql,
      [](db::Statement& s) {
        JerseyOnlyRow r;
        r.detection_id = s.int64(0);
        r.photo_id = s.int64(1);
        r.ocr_number = s.text(2);
        r.x = s.dbl(3), r.y = s.dbl(4), r.w = s.dbl(5), r.h = s.dbl(6);
        r.subject_id = s.int64(7);
        r.file_path = s.text(8);
        return r;
      },
      job_id);
}

Status run_second_pass(int64_t job_id, const SubjectCategoryMap& categories, db::DbPool& pool) {
  std::set<int64_t> unique;
  for (const auto& [subject, category] : categories) unique.insert(category);
  const std::vector<int64_t> category_ids(unique.begin(), unique.end());
  LearnedClusterMap learned;
  {
    auto w = pool.writer();
    // A failed load counts as no clusters, so the pass then ends with success; a failed group
    // query below is returned as an error.
    learned = load_learned_color_clusters(*w, category_ids).value_or(LearnedClusterMap{});
  }
  if (learned.empty()) {
    LOG_INFO(kTarget, "detect_job {}: second-pass skipped — no learned clusters", job_id);
    return {};
  }
  std::vector<JerseyOnlyRow> rows;
  {
    // The writer is taken anew in its own block, so it is not held between the two reads or while
    // logging.
    auto w = pool.writer();
    rows = QTRY(load_jersey_only_groups(*w, job_id));
  }
  if (rows.empty()) {
    LOG_INFO(kTarget, "detect_job {}: second-pass — no ambiguous OCR-only groups to revisit",
             job_id);
    return {};
  }
  LOG_INFO(kTarget,
           "detect_job {}: second-pass — {} OCR-only detection(s) in groups, left as stored",
           job_id, rows.size());
  return {};
}

}  // namespace quillmar::processing
