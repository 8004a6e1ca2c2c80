#pragma once
// Sending folders and files to the desktop's trash. A raw file takes its XMP sidecars along
// ("IMG_1.xmp" and "IMG_1.CR2.xmp"); other files never do.

#include <string>
#include <vector>

#include "commands/command.h"

namespace quillmar::commands {

Status trash_folder(const std::string& path);

// {total, succeeded, failed, outcomes: [{source_path, ok, error}]}, one outcome per path in
// input order; a failed path does not stop the rest.
Json trash_files(const std::vector<std::string>& paths);

Result<Json> cmd_folder_trash(CommandContext& ctx);
Result<Json> cmd_files_move_to_trash(CommandContext& ctx);

}  // namespace quillmar::commands
