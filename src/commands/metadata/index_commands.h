#pragma once
// The small index commands: promote a folder to a root, re-index or drop one file, and report
// the roots with the number of indexed photos.

#include "commands/command.h"

namespace quillmar::commands {

Result<Json> cmd_index_promote_root(CommandContext& ctx);
Result<Json> cmd_index_one(CommandContext& ctx);
Result<Json> cmd_index_remove_path(CommandContext& ctx);
Result<Json> cmd_index_status(CommandContext& ctx);

}  // namespace quillmar::commands
