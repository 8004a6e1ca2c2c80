#pragma once
// Creating, renaming and moving folders of the browsed tree. Each command checks its input
// first, with one message per check, and changes nothing when a check fails; nothing already
// on disk is ever replaced.

#include <string>

#include "commands/command.h"

namespace quillmar::commands {

// Each answers the new folder's path.
Result<std::string> create_folder(const std::string& parent, const std::string& name);
Result<std::string> rename_folder(const std::string& path, const std::string& new_name);
Result<std::string> move_folder(const std::string& path, const std::string& dest_parent);

Result<Json> cmd_folder_create(CommandContext& ctx);
Result<Json> cmd_folder_rename(CommandContext& ctx);
Result<Json> cmd_folder_move(CommandContext& ctx);

}  // namespace quillmar::commands
