#pragma once
// The catalog sync commands the page calls.

#include "commands/command.h"

namespace quillmar::commands {

Result<Json> cmd_catalog_sync_start(CommandContext& ctx);
Result<Json> cmd_catalog_sync_stop(CommandContext& ctx);
Result<Json> cmd_catalog_sync_status(CommandContext& ctx);
Result<Json> cmd_catalog_sync_qr(CommandContext& ctx);
Result<Json> cmd_catalog_sync_regenerate(CommandContext& ctx);

}  // namespace quillmar::commands
