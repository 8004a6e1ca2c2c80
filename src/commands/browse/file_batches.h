/*
 * Declares the command handlers, which read their arguments from the context and answer JSON or an
 * error.
 */
#pragma once
// `files_ingest_check`, `files_ingest` and `files_rename_batch`.

#include "commands/command.h"

namespace quillmar::commands {

Result<Json> cmd_files_ingest_check(CommandContext& ctx);
Result<Json> cmd_files_ingest(CommandContext& ctx);
Result<Json> cmd_files_rename_batch(CommandContext& ctx);

}  // namespace quillmar::commands
