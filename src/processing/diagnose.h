#pragma once
// The subject diagnosis: each stored reference of a subject is re-analysed from the photo it
// came from and compared with the face found there again (its self-match). Reads only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "db/pool.h"
#include "face/local/loader.h"

namespace quillmar::processing {

inline constexpr std::string_view kDiagnoseEngineMissing =
    "Local engine unavailable \u2014 detection requires the on-device models";

struct DiagnosisRow {
  int64_t embedding_id = 0;
  std::optional<std::string> source_image_path;
  // "missing_path", "file_missing", "error", "no_face" or "matched".
  std::string status;
  std::optional<float> self_match_score;     // matched only
  std::optional<double> redetect_quality;    // matched only
  std::optional<std::string> error_message;  // every status but matched
  Json to_json() const;
};

struct SubjectDiagnosis {
  int64_t subject_id = 0;
  uint64_t embedding_count = 0;
  std::optional<float> avg_self_match;
  std::vector<DiagnosisRow> rows;
  Json to_json() const;
};

// `engine` is null when none is loaded; each reference then reports the engine as missing
// once its own path and BLOB have been checked. Only the database read can fail the call.
Result<SubjectDiagnosis> diagnose_subject(const face::LocalEngine* engine, db::DbPool& pool,
                                          int64_t subject_id);

}  // namespace quillmar::processing
