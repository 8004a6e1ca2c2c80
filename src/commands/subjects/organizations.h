#pragma once
// The organization commands over the records of store/organizations.h.

#include "commands/command.h"

namespace quillmar::commands {

Result<Json> cmd_organizations_list(CommandContext& ctx);
Result<Json> cmd_organizations_get(CommandContext& ctx);
Result<Json> cmd_organizations_create(CommandContext& ctx);
Result<Json> cmd_organizations_update(CommandContext& ctx);
Result<Json> cmd_organizations_delete(CommandContext& ctx);

}  // namespace quillmar::commands
