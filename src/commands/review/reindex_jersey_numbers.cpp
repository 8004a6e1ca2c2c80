/*
 * Passes an optional organization id to the jersey number reindex and returns its result as JSON.
 */
#include "commands/review/reindex_jersey_numbers.h"

#include "processing/reindex_ocr.h"

namespace quillmar::commands {

Result<Json> cmd_processing_reindex_jersey_numbers(CommandContext& ctx) {
  auto organization_id = QTRY(ctx.opt_arg<int64_t>("organizationId"));
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  // The pool itself is passed, not a held connection, so this command keeps no hold on the writer
  // during the call.
  auto result = processing::reindex_jersey_numbers(ctx.app(), *pool, organization_id);
  // The error is rebuilt from its outermost message alone, so inner causes do not reach the
  // caller.
  if (!result) return fail(result.error().outermost());
  return result->to_json();
}

}  // namespace quillmar::commands
