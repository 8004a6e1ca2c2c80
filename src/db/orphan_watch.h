#pragma once
// The end-of-run sweeps of the catalogue (junk companion instances, orphaned assets and
// their derivative files) at the cost of what changed rather than of the whole catalogue.
//
// Junk instances are found through a partial index whose condition is the delete's own.
// Orphans are found through a small table of candidate asset ids, filled by triggers on every
// write that can leave an asset or a derivative without an instance (so it holds for every
// writer: another instance of the program, the sqlite3 shell) and emptied by the sweep of the
// candidates it has checked. Like the read indexes these are no schema step: they are made at
// open; a file that lacks them is swept by the whole-catalogue statements.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "db/sqlite.h"

namespace quillmar::db {

inline constexpr std::string_view kOrphanWatchTable = "extra_cat_orphan_watch";
inline constexpr std::string_view kJunkNameIndex = "idx_extra_cat_instances_junk_name";

// Creates the junk index and the candidate table with its triggers when any of them is
// missing or of another body. A candidate table made anew is filled with every orphan there is, in
// the same transaction as its triggers, so no write falls between.
Status create_orphan_watch(Connection& conn);

// Whether the candidate table and all its triggers are there, each trigger with the body this
// definition gives it (one of another body under its name may have missed candidates).
Result<bool> orphan_watch_complete(Connection& conn);

// Deletes every instance on every volume whose file name starts with "._"; answers the count.
Result<int64_t> delete_junk_instances(Connection& conn);

struct OrphanSweep {
  int64_t assets_removed = 0;
  std::vector<std::string> derivative_files;  // of derivatives without an instance, to delete
};

// Collects the file paths of every derivative whose asset has no instance, then deletes every
// asset without an instance (their derivatives go by cascade). The answer is the
// whole-catalogue statements' own; it reads only the candidates when the table is complete.
// Run it inside a transaction that has already written, so both reads see one state.
Result<OrphanSweep> sweep_orphans(Connection& conn);

}  // namespace quillmar::db
