#pragma once
// The detection run's closing pass over ambiguous jersey-only groups: detections of one photo
// that share a jersey number, each matched by the number alone.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "db/pool.h"
#include "processing/detect/galleries.h"

namespace quillmar::processing {

struct JerseyOnlyRow {
  int64_t detection_id = 0, photo_id = 0;
  std::string ocr_number;
  double x = 0, y = 0, w = 0, h = 0;
  int64_t subject_id = 0;
  std::string file_path;
};

// The job's jersey-only detections that share photo and number with another, in photo,
// number, id order.
Result<std::vector<JerseyOnlyRow>> load_jersey_only_groups(db::Connection& conn, int64_t job_id);

// Reloads the learned clusters of the roster's categories (samples of this run included) and
// looks for the groups. The cascade stores no jersey-only detection, so there is nothing to
// collapse; rows found are left unchanged.
Status run_second_pass(int64_t job_id, const SubjectCategoryMap& categories, db::DbPool& pool);

}  // namespace quillmar::processing
