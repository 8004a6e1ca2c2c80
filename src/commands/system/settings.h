#pragma once
// The page's direct access to the settings table. Other parts of the system read their keys
// through the typed readers of db/settings_store.h.

#include "commands/command.h"

namespace quillmar::commands {

Result<Json> cmd_settings_list(CommandContext& ctx);
Result<Json> cmd_settings_get(CommandContext& ctx);
Result<Json> cmd_settings_set(CommandContext& ctx);

}  // namespace quillmar::commands
