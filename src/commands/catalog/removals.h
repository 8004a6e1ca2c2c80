#pragma once
// Taking photos out of the catalogue: a folder of a volume, a whole volume, or chosen assets.
// Rows go first; the derivative files of assets that are gone are deleted afterwards, and the
// database keeps a record of each until its file is gone (catalog/derivative_deletes.h), so a
// process killed in between leaves them to the next start. Photo files are never touched.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "commands/command.h"
#include "db/pool.h"

namespace quillmar::commands {

struct RemovalCounts {
  uint64_t assets_removed = 0;
  uint64_t derivative_files_removed = 0;
};

// When set, runs between a removal's last commit and its file deletes: tests stop the process
// there, as a kill at that moment would.
inline std::atomic<void (*)()> after_removal_commit{nullptr};

// The bodies, on a pool; each holds the writer from the collection of derivative paths
// through the orphan delete and deletes files only after releasing it.
Result<RemovalCounts> remove_folder(db::DbPool& pool, int64_t volume_id, const std::string& folder);
Result<std::pair<std::string, RemovalCounts>> forget_volume(db::DbPool& pool, int64_t volume_id);
Result<RemovalCounts> remove_assets(db::DbPool& pool, const std::vector<int64_t>& asset_ids);

Result<Json> cmd_catalog_remove_folder(CommandContext& ctx);
Result<Json> cmd_catalog_forget_volume(CommandContext& ctx);
Result<Json> cmd_catalog_remove_assets(CommandContext& ctx);

}  // namespace quillmar::commands
