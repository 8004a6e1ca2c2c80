#pragma once
// The rows of `job_photos`: one photo file of a job. Every read of whole rows selects
// JOB_PHOTO_COLUMNS and maps them with read_job_photo_row, so the column order lives here once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "db/sqlite.h"

namespace quillmar::processing {

struct JobPhoto {
  int64_t id = 0;
  int64_t job_id = 0;
  std::string file_path;
  std::optional<std::string> file_hash;
  std::optional<int64_t> detected_subject_id;
  std::optional<double> match_confidence;
  std::optional<std::string> stamped_values;
  std::string status;
  std::optional<std::string> error_message;
  std::optional<std::string> processed_at;
  bool ocr_miss_visible_jersey = false;
  bool excluded_from_calibration = false;
};

inline constexpr std::string_view JOB_PHOTO_COLUMNS =
    "id, job_id, file_path, file_hash, detected_subject_id, match_confidence, stamped_values, "
    "status, error_message, processed_at, ocr_miss_visible_jersey, excluded_from_calibration";

// Maps a row selected with JOB_PHOTO_COLUMNS, by position. A value whose storage type does not
// fit its field fails with the row reader's "Invalid column type …" error.
Result<JobPhoto> read_job_photo_row(const db::Statement& row);

// The row of `job_id` whose path text is exactly `file_path`, or none.
Result<std::optional<JobPhoto>> find_job_photo(db::Connection& conn, int64_t job_id,
                                               const std::string& file_path);
Result<std::optional<JobPhoto>> get_job_photo(db::Connection& conn, int64_t id);
// Inserts a pending row and reads it back ("photo not found after insert" when it is gone).
Result<JobPhoto> insert_job_photo(db::Connection& conn, int64_t job_id,
                                  const std::string& file_path, const std::string& file_hash);

}  // namespace quillmar::processing
