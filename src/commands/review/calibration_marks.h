#pragma once
// The four calibration marks: a photo or one detection taken out of the calibration counts,
// or noted as showing a jersey number that was not read. Each sets one flag of one row.

#include "commands/command.h"

namespace quillmar::commands {

Result<Json> cmd_processing_set_photo_excluded_from_calibration(CommandContext& ctx);
Result<Json> cmd_processing_set_photo_ocr_miss_flag(CommandContext& ctx);
Result<Json> cmd_processing_set_excluded_from_calibration(CommandContext& ctx);
Result<Json> cmd_processing_set_ocr_miss_flag(CommandContext& ctx);

}  // namespace quillmar::commands
