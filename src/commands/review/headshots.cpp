/*
 * Three commands that read their arguments, run a batch over headshots or thumbnails and return
 * its summary as JSON. The work is done in the processing layer; here a failed argument ends the
 * command before the batch starts.
 */
#include "commands/review/headshots.h"

#include "processing/index_headshots.h"
#include "processing/thumbnails.h"

namespace quillmar::commands {

Result<Json> cmd_processing_index_headshots(CommandContext& ctx) {
  processing::HeadshotBatch batch;
  batch.organization_id = QTRY(ctx.arg<int64_t>("organizationId"));
  batch.category_id = QTRY(ctx.opt_arg<int64_t>("categoryId"));
  batch.subcategory_id = QTRY(ctx.opt_arg<int64_t>("subcategoryId"));
  batch.items = QTRY(ctx.arg<std::vector<processing::IndexHeadshotInput>>("items"));
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  // There is no error check here, unlike in the two commands below: index_headshots hands back a
  // summary directly, so the caller learns the outcome from that JSON.
  return processing::index_headshots(ctx.app(), *pool, batch).to_json();
}

Result<Json> cmd_processing_enroll_existing_thumbnails(CommandContext& ctx) {
  const auto organization_id = QTRY(ctx.arg<int64_t>("organizationId"));
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto result = processing::embed_org_headshots(*pool, ctx.app(), organization_id);
  if (!result) return fail(result.error().outermost());
  return result->to_json();
}

Result<Json> cmd_processing_backfill_thumbnails(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto result = processing::backfill_subject_thumbnails(ctx.app(), *pool);
  if (!result) return fail(result.error().outermost());
  return result->to_json();
}

}  // namespace quillmar::commands
