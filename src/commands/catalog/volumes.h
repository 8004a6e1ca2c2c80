#pragma once
// catalog_volumes: the catalogue's volumes with their online state, after moving volumes that
// were found at a new mount point (recognised by UUID) there.

#include "commands/command.h"
#include "db/pool.h"

namespace quillmar::commands {

// Looks for offline volumes among the mounted removable drives and records their new mount
// point. Never fails; problems are logged.
void reconcile_volume_mounts(db::DbPool& pool);

// The volumes (reader connection) as the page sees them.
Result<Json> list_volumes_json(db::DbPool& pool);

// Forgets every cached mount-point UUID (the cache otherwise lasts the whole process).
void clear_volume_identity_cache();

}  // namespace quillmar::commands

namespace quillmar::commands {

Result<Json> cmd_catalog_volumes(CommandContext& ctx);

}  // namespace quillmar::commands
