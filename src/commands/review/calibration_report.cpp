#include "commands/review/calibration_report.h"

#include "db/pool.h"
#include "processing/calibration_report.h"

namespace quillmar::commands {

using namespace quillmar::processing;

Result<Json> cmd_processing_calibration_report(CommandContext& ctx) {
  auto job_id = QTRY(ctx.arg<int64_t>("jobId"));
  auto min_bbox = QTRY(ctx.opt_arg<double>("minBboxPctOfLargest"));
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  // One hold of the writer for every count, so no write falls between two of them.
  auto conn = pool->writer();
  auto report = processing::calibration_report(*conn, job_id, min_bbox);
  if (!report) return fail(report.error().outermost());
  return report->to_json();
}

}  // namespace quillmar::commands
