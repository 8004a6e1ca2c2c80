#pragma once
// The derivative files whose rows are gone, recorded in the same transaction that deletes the
// rows, so files still on disk after a process was killed between the commit and their deletes
// are found again at the next start. A trigger on cat_derivatives writes a record for every row
// that goes, whoever deletes it (a cascade from its asset, another connection, the sqlite3
// shell); the deleting code drops the records of the files it removed. Like the read indexes,
// the table and its trigger are no schema step: they are made at open.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "db/sqlite.h"

namespace quillmar::db {

inline constexpr std::string_view kFilesToDeleteTable = "extra_cat_files_to_delete";

// Creates the table and its trigger where missing; a trigger of another definition is replaced.
// Records already there stay.
Status create_files_to_delete(Connection& conn);

struct FileToDelete {
  int64_t id = 0;
  std::string path;
};

// The highest record id so far, 0 when there is none. Records made later have higher ids.
Result<int64_t> last_file_to_delete(Connection& conn);

// At most `limit` records with `after` < id <= `upto`, by id.
Result<std::vector<FileToDelete>> files_to_delete(Connection& conn, int64_t after, int64_t upto,
                                                  int64_t limit);

// Drops the records with these ids.
Status forget_files_to_delete(Connection& conn, std::span<const int64_t> ids);

}  // namespace quillmar::db
