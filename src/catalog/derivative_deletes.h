#pragma once
// Deleting the derivative files whose rows are gone, from the records the database keeps of them
// (db/files_to_delete.h): right after the transaction that deleted the rows, and at the next
// start for the files a process killed in between left on disk.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "db/pool.h"

namespace quillmar::catalog {

// After a delete of derivative rows has committed and the caller has removed the files it
// listed: drops the records past `after` whose file is no longer there, in batches on the
// writer. A file still there (its delete failed) keeps its record for the next start.
Status forget_removed_files(db::DbPool& pool, int64_t after);

// The content hash a derivative path of this program names: the path must be exactly
// "<root>/<first two hash characters>/<hash>-t.jpg" (or "-p.jpg"), the hash at least two
// lowercase hexadecimal characters. None for any other path.
std::optional<std::string> own_derivative_hash(const std::filesystem::path& root,
                                               std::string_view path);

struct LeftoverSweep {
  uint64_t files_removed = 0;
  uint64_t records_dropped = 0;
};

// The start's sweep of the records up to `upto` (those earlier runs left), in batches. A file is
// deleted only when its path is one of this program's in `root` (above), no derivative row of
// the asset of that hash names it, and it is a regular file last changed before `cutoff`; its
// record then goes. The record of any other path goes and its file is left alone, except for a
// file changed since `cutoff`: a writer of this run may be about to record it, so its record
// waits for a later start. A file that is gone drops its record; one whose delete fails keeps it.
Result<LeftoverSweep> sweep_leftover_derivatives(db::DbPool& pool,
                                                 const std::filesystem::path& root, int64_t upto,
                                                 std::chrono::system_clock::time_point cutoff);

}  // namespace quillmar::catalog
