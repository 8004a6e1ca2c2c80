#pragma once
// The page's access to stamp template sets: read, store and clear each level, the set in force
// for a job or an organization with its source, the advisory check and the token catalogue.

#include "commands/command.h"

namespace quillmar::commands {

Result<Json> cmd_templates_app_default(CommandContext& ctx);
Result<Json> cmd_templates_set_app_default(CommandContext& ctx);
Result<Json> cmd_templates_get_org(CommandContext& ctx);
Result<Json> cmd_templates_set_org(CommandContext& ctx);
Result<Json> cmd_templates_get_job(CommandContext& ctx);
Result<Json> cmd_templates_set_job(CommandContext& ctx);
Result<Json> cmd_templates_effective_for_job(CommandContext& ctx);
Result<Json> cmd_templates_effective_for_org(CommandContext& ctx);
Result<Json> cmd_templates_validate(CommandContext& ctx);
Result<Json> cmd_templates_token_catalog(CommandContext& ctx);

}  // namespace quillmar::commands
