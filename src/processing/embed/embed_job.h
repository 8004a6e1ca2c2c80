#pragma once
// The embed job: writes each tagged photo of a job into its file through the stamping, records
// the outcome on the photo's row, reports progress after every photo and refreshes the
// catalogue's record of the files it changed.

#include <cstdint>
#include <functional>

#include "core/app.h"
#include "core/error.h"
#include "core/json.h"
#include "db/pool.h"
#include "templates/stamping.h"

namespace quillmar::processing {

struct EmbedJobResult {
  uint64_t total = 0;
  uint64_t embedded = 0;
  uint64_t errored = 0;
  uint64_t skipped = 0;  // nothing is skipped; kept for the page
};
Json to_json(const EmbedJobResult& r);

// Stamps one job photo: the real stamping in the program, a stand-in in tests.
using PhotoStamper = std::function<Result<templates::StampResult>(int64_t photo_id)>;

// Runs the job over the photos of `job_id` that have at least one subject, in path order.
// Fails only when the selection or recording an embedded photo fails.
Result<EmbedJobResult> run_embed_job(db::DbPool& pool, const AppHandle& app, int64_t job_id,
                                     const PhotoStamper& stamp);

}  // namespace quillmar::processing
