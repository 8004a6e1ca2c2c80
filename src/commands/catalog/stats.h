#pragma once
// catalog_stats: four totals of the catalogue. The command answers from the pool's catalogue
// answers while the totals stand unchanged; catalog_stats always reads afresh.

#include "commands/command.h"
#include "db/sqlite.h"

namespace quillmar::commands {

Result<Json> catalog_stats(db::Connection& conn);

Result<Json> cmd_catalog_stats(CommandContext& ctx);

}  // namespace quillmar::commands
