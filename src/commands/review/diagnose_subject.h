#pragma once
// processing_diagnose_subject: how well each stored reference of a subject still matches the
// face in its own source photo.

#include "commands/command.h"

namespace quillmar::commands {

Result<Json> cmd_processing_diagnose_subject(CommandContext& ctx);

}  // namespace quillmar::commands
