#pragma once
// processing_reindex_jersey_numbers: re-reads subjects' jersey numbers from their headshots.

#include "commands/command.h"

namespace quillmar::commands {

Result<Json> cmd_processing_reindex_jersey_numbers(CommandContext& ctx);

}  // namespace quillmar::commands
