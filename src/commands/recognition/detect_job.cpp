/*
 * Runs detection over one job and returns its summary as JSON; a failed run is reported with the
 * outermost message of its error.
 */
#include "commands/recognition/detect_job.h"

#include "processing/detect/detect_job.h"

namespace quillmar::commands {

Result<Json> cmd_processing_detect_job(CommandContext& ctx) {
  const int64_t job_id = QTRY(ctx.arg<int64_t>("jobId"));
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto summary = processing::detect_job(ctx.app(), *pool, job_id);
  if (!summary) return fail(summary.error().outermost());
  return summary->to_json();
}

}  // namespace quillmar::commands
