#pragma once
// Reads a page-supplied path argument through the one path gate of core/page_path.h.

#include <optional>
#include <string>
#include <string_view>

#include "commands/command.h"
#include "core/page_path.h"

namespace quillmar::commands {

// A required string argument that names a file-system path, checked by check_page_path.
Result<std::string> page_path_arg(CommandContext& ctx, std::string_view key,
                                  PagePathRule rule = PagePathRule::Absolute);

// The same for an optional argument: absent or null gives none and is not checked.
Result<std::optional<std::string>> opt_page_path_arg(CommandContext& ctx, std::string_view key,
                                                     PagePathRule rule = PagePathRule::Absolute);

}  // namespace quillmar::commands
