#pragma once
// One detection run over a job's photos: settings, clean-up of the earlier run, the context,
// at most six analyses in flight, one transaction per photo with the match cascade, photo
// tags, status and "detection-progress", then the job's counters and the summary.

#include <cstdint>
#include <optional>
#include <string>

#include "core/app.h"
#include "core/error.h"
#include "core/json.h"
#include "db/pool.h"

namespace quillmar::processing {

struct DetectJobSummary {
  uint64_t total_photos = 0, processed = 0, errored = 0, faces_total = 0, auto_approved = 0,
           review = 0, unmatched = 0;
  Json to_json() const;
};

inline constexpr const char* kEngineMissing =
    "Face models are still loading — give it a moment, then run Pairvane again.";

Result<DetectJobSummary> detect_job(const AppHandle& app, db::DbPool& pool, int64_t job_id);

}  // namespace quillmar::processing
