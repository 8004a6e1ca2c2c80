#pragma once
// Subject reference commands over headshots and thumbnails: index a batch of headshots into
// new subjects, embed the existing thumbnails of an organization, back-fill thumbnails.

#include "commands/command.h"

namespace quillmar::commands {

Result<Json> cmd_processing_index_headshots(CommandContext& ctx);
Result<Json> cmd_processing_enroll_existing_thumbnails(CommandContext& ctx);
Result<Json> cmd_processing_backfill_thumbnails(CommandContext& ctx);

}  // namespace quillmar::commands
