#pragma once
// catalog_asset_detail: one asset with its file instances and where each can be reached.

#include "commands/command.h"
#include "db/sqlite.h"

namespace quillmar::commands {

Result<Json> catalog_asset_detail(db::Connection& conn, int64_t asset_id);

Result<Json> cmd_catalog_asset_detail(CommandContext& ctx);

}  // namespace quillmar::commands
