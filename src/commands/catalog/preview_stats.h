#pragma once
// catalog_preview_stats: how many preview rows exist and how many match the settings in force.

#include "commands/command.h"

namespace quillmar::commands {

Result<Json> cmd_catalog_preview_stats(CommandContext& ctx);

}  // namespace quillmar::commands
