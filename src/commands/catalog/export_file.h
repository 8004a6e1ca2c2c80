#pragma once
// catalog_export_file: one file copied to a place the user picked; with an asset id the copy
// also receives the asset's catalogued people, keywords and capture time.

#include "commands/command.h"

namespace quillmar::commands {

Result<Json> cmd_catalog_export_file(CommandContext& ctx);

}  // namespace quillmar::commands
