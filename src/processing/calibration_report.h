#pragma once
// The calibration report: how a job's automatic matches compare with the person names in its
// photos' metadata, overall and in bands of the top similarity, for the local engine and, when
// the job has any, the cloud engine's detections. Counts only; all of it is SQL.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "db/sqlite.h"

namespace quillmar::processing {

struct SimilarityBand {
  std::string_view label;
  std::string_view condition;  // on fd.adaface_top_similarity
};

// Every similarity falls into exactly one band: lower bounds inclusive, upper exclusive.
inline constexpr std::array<SimilarityBand, 7> SIMILARITY_BANDS{{
    {"0.60+", "fd.adaface_top_similarity >= 0.60"},
    {"0.50-0.59", "fd.adaface_top_similarity >= 0.50 AND fd.adaface_top_similarity < 0.60"},
    {"0.40-0.49 auto", "fd.adaface_top_similarity >= 0.40 AND fd.adaface_top_similarity < 0.50"},
    {"0.30-0.39 border", "fd.adaface_top_similarity >= 0.30 AND fd.adaface_top_similarity < 0.40"},
    {"0.20-0.29", "fd.adaface_top_similarity >= 0.20 AND fd.adaface_top_similarity < 0.30"},
    {"< 0.20", "fd.adaface_top_similarity < 0.20"},
    {"null", "fd.adaface_top_similarity IS NULL"},
}};

// The size threshold as it goes into the SQL: clamped into [0, 1]; a value that does not
// compare (NaN) counts as 1. Written as the shortest decimal that reads back as the same
// double, never with an exponent ("0.6", "1"); empty for 0, which means no size filter.
std::string size_fraction_text(std::optional<double> min_bbox_pct_of_largest);
// " AND fd.bbox_w * fd.bbox_h >= {m} * COALESCE(...)" with that text, or "" when it is empty.
std::string size_filter_sql(std::optional<double> min_bbox_pct_of_largest);

struct CalibrationBand {
  std::string band;
  int64_t detections = 0, tp = 0, fp = 0;
};

struct CalibrationReport {
  int64_t job_id = 0;
  int64_t photos = 0, photos_with_iptc = 0, detections_total = 0, detections_excluded = 0;
  std::vector<CalibrationBand> bands;
  int64_t false_negatives = 0, false_positives_no_iptc = 0;
  int64_t ocr_miss_count = 0, photo_ocr_miss_count = 0, photo_excluded_count = 0;
  bool aws_present = false;
  int64_t aws_detections_total = 0, aws_detections_excluded = 0, aws_tp = 0, aws_fp = 0;
  int64_t aws_false_negatives = 0, aws_false_positives_no_iptc = 0;
  Json to_json() const;
};

// The SQL texts of one report, in the order they run (the cloud ones last); for the
// benchmark and its query plans.
std::vector<std::string> calibration_statements(std::optional<double> min_bbox_pct_of_largest,
                                                bool with_cloud);

// Runs every statement on `conn`, which the caller holds for the whole report; any database
// error fails the report.
Result<CalibrationReport> calibration_report(db::Connection& conn, int64_t job_id,
                                             std::optional<double> min_bbox_pct_of_largest);

}  // namespace quillmar::processing
