#pragma once
// Embed on confirm: after a review decision changed a photo's subjects, the photo's file gets
// its current subject values at once and its catalogue entry is refreshed. Best effort: every
// failure is silent or a warning, never the decision's.

#include <cstdint>
#include <filesystem>

#include "core/app.h"
#include "core/error.h"
#include "db/pool.h"
#include "processing/embed/embed_job.h"

namespace quillmar::processing {

// Takes the writer only around its two single-row reads.
void embed_on_confirm(db::DbPool& pool, const AppHandle& app, int64_t detection_id);

// The same with the ExifTool path already resolved (or its failure, which ends the step).
void embed_on_confirm(db::DbPool& pool, const AppHandle& app,
                      const Result<std::filesystem::path>& exiftool, int64_t detection_id);

// The same with the stamping passed in (ExifTool already found).
void embed_on_confirm(db::DbPool& pool, const AppHandle& app, int64_t detection_id,
                      const PhotoStamper& stamp);

}  // namespace quillmar::processing
