#pragma once
// The subject lists a screen organised by team asks for: by category, by subcategory, the
// uncategorized, and external ids by prefix.

#include "commands/command.h"

namespace quillmar::commands {

Result<Json> cmd_subjects_list_by_category(CommandContext& ctx);
Result<Json> cmd_subjects_list_by_subcategory(CommandContext& ctx);
Result<Json> cmd_subjects_list_uncategorized(CommandContext& ctx);
Result<Json> cmd_subjects_count_uncategorized(CommandContext& ctx);
Result<Json> cmd_subjects_external_ids_with_prefix(CommandContext& ctx);

}  // namespace quillmar::commands
