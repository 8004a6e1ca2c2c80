#pragma once
// `files_transfer`: copies or moves files into one folder, never replacing a file there.

#include "commands/command.h"

namespace quillmar::commands {

Result<Json> cmd_files_transfer(CommandContext& ctx);

}  // namespace quillmar::commands
