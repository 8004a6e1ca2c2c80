#pragma once
// Commands of the shell itself that the dispatcher serves synchronously.

#include "commands/command.h"

namespace quillmar::commands {

// Stores `active` in the PairvaneActive flag and answers null.
Result<Json> cmd_set_pairvane_active(CommandContext& ctx);

}  // namespace quillmar::commands
