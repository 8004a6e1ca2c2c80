#pragma once
// The folder tree the browser walks: where it starts, and the subfolders of one folder with
// whether each can be opened further. Links, dot-folders and plain files are never listed.

#include <string>

#include "commands/command.h"

namespace quillmar::commands {

// $HOME when set and valid UTF-8, else "/".
std::string browse_home_dir();

// [{path, name, has_children}] sorted by the fully lower-cased name; an empty list when the
// folder cannot be listed.
Json list_directory(const std::string& path);

Result<Json> cmd_browse_home_dir(CommandContext& ctx);
Result<Json> cmd_browse_list_directory(CommandContext& ctx);

}  // namespace quillmar::commands
