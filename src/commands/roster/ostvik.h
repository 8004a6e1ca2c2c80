#pragma once
// Leagues, teams and players of the outside caption service, fetched through the maker's
// server and answered to the page as received. Nothing is stored.

#include "commands/command.h"

namespace quillmar::commands {

Result<Json> cmd_roster_ostvik_leagues(CommandContext& ctx);
Result<Json> cmd_roster_ostvik_teams(CommandContext& ctx);
Result<Json> cmd_roster_ostvik_roster(CommandContext& ctx);

}  // namespace quillmar::commands
