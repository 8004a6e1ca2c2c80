#pragma once
// `zip_export_run`: packs the selected photo files into one zip archive on disk.

#include "commands/command.h"

namespace quillmar::commands {

Result<Json> cmd_zip_export_run(CommandContext& ctx);

}  // namespace quillmar::commands
