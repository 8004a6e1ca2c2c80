#pragma once
// The version of the ExifTool the program runs.

#include "commands/command.h"

namespace quillmar::commands {

// No arguments; answers the version text ("12.57").
Result<Json> cmd_processing_exiftool_version(CommandContext& ctx);

}  // namespace quillmar::commands
