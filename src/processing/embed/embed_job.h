#pragma once
// The embed job: writes each tagged photo of a job into its file through the stamping, records
// the outcome on the photo's row, reports progress after every photo and refreshes the
// catalogue's record of the files it changed.
//
// Several photos are stamped side by side, but their outcomes are recorded, reported and
// counted strictly in path order: a photo's outcome waits for every photo before it. At most
// `width` photos are started and not yet recorded, the first one not yet recorded and the ones
// after it; the stamping of each may wait for a kept ExifTool process, so a width above the
// number of processes lets a free process take a later photo while an earlier one is still
// being written. The catalogue refresh of the recorded files then runs in batches beside the
// stamping, one batch after the other, instead of once at the end.
//
// When recording an embedded photo fails, the job stops: no photo beyond that window is
// started. By then the failed photo's file is written, and so may be the files of up to
// `width` - 1 photos after it whose stamping was already running; those are let finish, their
// rows keep the status they had, and (like every file written before) their catalogue entries
// are refreshed, so the catalogue never keeps a stale hash of a rewritten file. Running the job
// again writes and records them.

#include <cstddef>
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

// Stamps one job photo: the real stamping in the program, a stand-in in tests. With a `width`
// above 1 it is called from several threads at once.
using PhotoStamper = std::function<Result<templates::StampResult>(int64_t photo_id)>;

// Runs the job over the photos of `job_id` that have at least one subject, in path order,
// `width` photos side by side (1: one after the other, on the calling thread). Fails only
// when the selection or recording an embedded photo fails.
Result<EmbedJobResult> run_embed_job(db::DbPool& pool, const AppHandle& app, int64_t job_id,
                                     const PhotoStamper& stamp, size_t width = 1);

}  // namespace quillmar::processing
