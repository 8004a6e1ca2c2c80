#pragma once
// Generations of the catalogue tables: one row of counts that triggers on the catalogue
// tables step in the same transaction as every change that can alter the folder tree or the
// totals, so an answer computed from those tables can be kept beside the generation it was read
// at and handed out again while the generation is unchanged.
//
// Why counts kept by triggers, and not the alternatives:
// - The row changes inside the writing transaction, so a reader's snapshot always holds the
//   generation of exactly the data it sees: read both in one read transaction and there is no
//   window in which a new answer carries an old generation or the reverse. A count only moves
//   forward under the file's write lock, so a generation never comes back with other data.
// - Triggers are stored in the file, so they fire for every writer: each connection of the pool,
//   every writer of this process, another process, and the sqlite3 shell. Commit and update
//   hooks see only this process's connections; PRAGMA data_version is per connection and moves
//   on a commit to any table (job photos, settings), which would clear the cache on every
//   detection write.
// Only the columns the answers read step a count (an asset's rating or a file's check time
// leave the tree and the totals as they are), and a change of a unique key steps them when it
// takes another row's key: an UPDATE OR REPLACE then removes that row without its delete
// triggers. A missing table, row or trigger means "do not keep anything"; they are made again at
// open (the row with a random start, a trigger of an earlier definition replaced). Like the
// read indexes, the table and its triggers are made at open and are no schema step.

#include <cstdint>
#include <optional>

#include "core/error.h"
#include "db/sqlite.h"

namespace quillmar::db {

// What an answer is made from.
enum class CatalogPart {
  Files,   // the instances' volumes, paths, assets and sizes: the folder tree
  Totals,  // the row counts of the four tables and the derivatives' sizes: the statistics
};

inline constexpr std::string_view kCatalogGenerationTable = "extra_cat_generation";

// Makes the row and the triggers where missing.
Status create_catalog_generation(Connection& conn);

// The part's generation as this connection sees it now; none when the row, the table or one of
// the triggers is missing (also when another connection dropped it after this one last read),
// so that nothing read then is kept.
Result<std::optional<int64_t>> read_catalog_generation(Connection& conn, CatalogPart part);

}  // namespace quillmar::db
