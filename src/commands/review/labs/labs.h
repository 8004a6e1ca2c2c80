#pragma once
// The labs commands: the alternate-references switch, and whether faces could become
// references now.

#include "commands/command.h"

namespace quillmar::commands {

Result<Json> cmd_labs_status(CommandContext& ctx);
Result<Json> cmd_labs_reference_eligibility(CommandContext& ctx);
Result<Json> cmd_labs_reference_report(CommandContext& ctx);

}  // namespace quillmar::commands
