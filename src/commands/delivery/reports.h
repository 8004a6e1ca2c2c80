#pragma once
// Two read-only reports over an organization: photos and jobs per subject, and the matching
// outcome counts of each job's detected faces.

#include "commands/command.h"

namespace quillmar::commands {

Result<Json> cmd_reports_photos_per_subject(CommandContext& ctx);
Result<Json> cmd_reports_cascade_stats(CommandContext& ctx);

}  // namespace quillmar::commands
