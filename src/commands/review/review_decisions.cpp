/*
 * Applies a confirm, reject or reassign to one detection. Confirm and reassign commit the decision
 * in a short hold of the writer, release it, and then run follow-up work that takes the pool
 * itself. Reject has no follow-up. If the decision fails, the function returns before any
 * follow-up starts. The embed step is injected, so the order can be exercised without touching
 * photo files.
 */
#include "commands/review/review_decisions.h"

#include "processing/detect/confirm_color_sample.h"
#include "processing/detect/review_decisions.h"
#include "processing/embed/embed_on_confirm.h"

namespace quillmar::commands {

using namespace quillmar::processing;

Status confirm_face(db::DbPool& pool, const AppHandle& app, int64_t detection_id,
                    const EmbedStep& embed) {
  {
    auto w = pool.writer();
    QTRY_VOID(processing::confirm_detection(*w, detection_id));
  }
  // Runs after the block above has released the writer, since this call and the embed are given
  // the pool rather than the held connection.
  processing::sample_confirmed_face_color(pool, app, detection_id);
  embed(detection_id);
  return {};
}

Status reassign_face(db::DbPool& pool, int64_t detection_id, int64_t subject_id,
                     const EmbedStep& embed) {
  {
    auto w = pool.writer();
    QTRY_VOID(processing::reassign_detection(*w, detection_id, subject_id));
  }
  // Reached only once the new subject is stored, so the embed follows the changed decision. No
  // colour sample is taken on this path.
  embed(detection_id);
  return {};
}

namespace {

// The closure keeps references, not copies, so it must not outlive the pool or app. The commands
// use it within a single call, while both are alive.
EmbedStep embed_step(db::DbPool& pool, const AppHandle& app) {
  return [&pool, &app](int64_t detection_id) {
    processing::embed_on_confirm(pool, app, detection_id);
  };
}

}  // namespace

Result<Json> cmd_processing_confirm_face(CommandContext& ctx) {
  auto detection_id = QTRY(ctx.arg<int64_t>("detectionId"));
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  QTRY_VOID(confirm_face(*pool, ctx.app(), detection_id, embed_step(*pool, ctx.app())));
  return Json(nullptr);
}

Result<Json> cmd_processing_reject_face(CommandContext& ctx) {
  auto detection_id = QTRY(ctx.arg<int64_t>("detectionId"));
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto w = pool->writer();
  QTRY_VOID(processing::reject_detection(*w, detection_id));
  return Json(nullptr);
}

Result<Json> cmd_processing_reassign_face(CommandContext& ctx) {
  auto detection_id = QTRY(ctx.arg<int64_t>("detectionId"));
  auto subject_id = QTRY(ctx.arg<int64_t>("subjectId"));
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  QTRY_VOID(reassign_face(*pool, detection_id, subject_id, embed_step(*pool, ctx.app())));
  return Json(nullptr);
}

}  // namespace quillmar::commands
