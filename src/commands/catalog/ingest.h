#pragma once
// Cataloguing a folder tree: catalog_ingest and catalog_ingest_cancel.

#include <filesystem>
#include <string>

#include "commands/command.h"
#include "core/app.h"
#include "db/pool.h"

namespace quillmar::commands {

// The run itself (the blocking part of catalog_ingest): scan, volume, unchanged check,
// people and keywords, workers, sweeps. Answers the CatalogIngestResult record.
Result<Json> run_catalog_ingest(const AppHandle& app, db::DbPool& pool, const std::string& root);

}  // namespace quillmar::commands

namespace quillmar::commands {

// Argument `root`; one catalogue task at a time; answers CatalogIngestResult.
Result<Json> cmd_catalog_ingest(CommandContext& ctx);
// Sets the process-wide cancel flag; answers null.
Result<Json> cmd_catalog_ingest_cancel(CommandContext& ctx);

}  // namespace quillmar::commands
