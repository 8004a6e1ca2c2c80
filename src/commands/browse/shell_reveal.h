#pragma once
// Shows a catalogued file selected in the desktop's file manager.

#include "commands/command.h"
#include "platform/reveal.h"

namespace quillmar::commands {

// Argument `path` (an absolute file path); answers null.
Result<Json> cmd_shell_reveal_in_finder(CommandContext& ctx);

// The body with its tools given, for tests.
Result<Json> shell_reveal(CommandContext& ctx, const platform::RevealTools& tools);

}  // namespace quillmar::commands
