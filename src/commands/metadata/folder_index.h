#pragma once
// The folder-index command over the indexing run of processing/folder_index.h.

#include "commands/command.h"

namespace quillmar::commands {

Result<Json> cmd_index_folder(CommandContext& ctx);

}  // namespace quillmar::commands
