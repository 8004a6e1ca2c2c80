#pragma once
// processing_promote_face_as_reference: a reviewed face becomes an alternate reference.

#include "commands/command.h"

namespace quillmar::commands {

Result<Json> cmd_processing_promote_face_as_reference(CommandContext& ctx);

}  // namespace quillmar::commands
