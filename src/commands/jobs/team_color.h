#pragma once
// The team-colour commands over the team kits of store/team_kits.h.

#include "commands/command.h"

namespace quillmar::commands {

Result<Json> cmd_team_color_status(CommandContext& ctx);
Result<Json> cmd_team_color_set_enabled(CommandContext& ctx);
Result<Json> cmd_team_color_add(CommandContext& ctx);
Result<Json> cmd_team_color_remove(CommandContext& ctx);

}  // namespace quillmar::commands
