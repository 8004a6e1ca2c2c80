#pragma once
// processing_vps_health: probes the maker's server health endpoint.

#include "commands/command.h"

namespace quillmar::commands {

Result<Json> cmd_processing_vps_health(CommandContext& ctx);

}  // namespace quillmar::commands
