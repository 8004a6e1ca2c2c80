/*
 * Gathers the page's arguments into one request and passes it to the transfer code, which does the
 * file work. The arguments are all read first, so a bad one ends the command before any transfer
 * starts.
 */
#include "commands/browse/transfer.h"

#include "commands/page_path.h"
#include "db/pool.h"
#include "processing/transfer/transfer.h"

namespace quillmar::commands {

using namespace quillmar::processing;

Result<Json> cmd_files_transfer(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  processing::TransferRequest req;
  req.paths = QTRY(ctx.arg<std::vector<std::string>>("paths"));
  req.dest = QTRY(ctx.arg<AbsolutePagePath>("dest")).str();
  req.mode = QTRY(ctx.arg<std::string>("mode"));
  req.apply_crops = QTRY(ctx.opt_arg<bool>("applyCrops")).value_or(false);
  req.max_long_edge = QTRY(ctx.opt_arg<int64_t>("maxLongEdge")).value_or(0);
  // Left empty when absent, unlike the two options above, which fall back to false and 0.
  req.jpeg_quality = QTRY(ctx.opt_arg<uint8_t>("jpegQuality"));
  auto result = QTRY(processing::transfer_files(*pool, req));
  return processing::batch_result_json(result);
}

}  // namespace quillmar::commands
