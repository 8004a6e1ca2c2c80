#pragma once
// processing_calibration_report: a job's matches counted against its photos' metadata names.

#include "commands/command.h"

namespace quillmar::commands {

Result<Json> cmd_processing_calibration_report(CommandContext& ctx);

}  // namespace quillmar::commands
