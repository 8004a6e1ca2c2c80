#pragma once
// catalog_preview_stats: how many preview rows exist and how many match the settings in force.

#include "commands/command.h"

namespace quillmar::catalog {

Result<Json> cmd_catalog_preview_stats(CommandContext& ctx);

}  // namespace quillmar::catalog
