#pragma once
// processing_embed_job: the embed job over one job's tagged photos.

#include "commands/command.h"

namespace quillmar::commands {

Result<Json> cmd_processing_embed_job(CommandContext& ctx);

}  // namespace quillmar::commands
