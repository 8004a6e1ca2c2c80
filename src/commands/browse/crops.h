#pragma once
// The four crop commands over the crop records of store/crops.h.

#include "commands/command.h"

namespace quillmar::commands {

Result<Json> cmd_crops_get(CommandContext& ctx);
Result<Json> cmd_crops_get_batch(CommandContext& ctx);
Result<Json> cmd_crops_set(CommandContext& ctx);
Result<Json> cmd_crops_clear(CommandContext& ctx);

}  // namespace quillmar::commands
