#pragma once
// processing_detect_job: one detection run over a job's photos.

#include "commands/command.h"

namespace quillmar::commands {

Result<Json> cmd_processing_detect_job(CommandContext& ctx);

}  // namespace quillmar::commands
