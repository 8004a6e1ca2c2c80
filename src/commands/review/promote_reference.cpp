/*
 * Reads the request and hands one detection to the promotion routine under a hold of the writer,
 * returning its result as JSON and its error unchanged.
 */
#include "commands/review/promote_reference.h"

#include "db/pool.h"
#include "face/local/loader.h"
#include "processing/detect/promote_reference.h"

namespace quillmar::commands {

using namespace quillmar::processing;

Result<Json> cmd_processing_promote_face_as_reference(CommandContext& ctx) {
  auto detection_id = QTRY(ctx.arg<int64_t>("detectionId"));
  auto auto_evict = QTRY(ctx.arg<bool>("autoEvict"));
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  // Resolved the same way as in the eligibility command, so both judge a face against the same
  // model version.
  const std::string model_version =
      face::model_version_or_fallback(ctx.app().state<face::LocalEngine>().get());
  auto conn = pool->writer();
  return Json(QTRY(
      processing::promote_detection_as_reference(*conn, detection_id, auto_evict, model_version)));
}

}  // namespace quillmar::commands
