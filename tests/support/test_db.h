#pragma once
// A migrated database on a fresh temporary file, for tests that need real SQL.

#include <filesystem>
#include <memory>

#include "core/app.h"
#include "db/pool.h"
#include "support/temp_dir.h"

namespace quillmar::testing {

class TestDb {
 public:
  // Opens "harrowick-local.db" in a new temporary folder through open_database; a failure
  // fails the test and throws.
  TestDb();
  db::DbPool& pool() { return *pool_; }
  const std::shared_ptr<db::DbPool>& shared_pool() const { return pool_; }
  const std::filesystem::path& file() const { return file_; }
  const TempDir& dir() const { return dir_; }
  // An application whose data dir is the temporary folder, with this pool registered.
  AppHandle app() const;

 private:
  TempDir dir_;
  std::filesystem::path file_;
  std::shared_ptr<db::DbPool> pool_;
};

// The rows of `sql` as text: columns joined by " ", rows by " | ", NULL as "NULL"; the error
// chain when the query fails.
std::string query_rows(db::DbPool& pool, const std::string& sql);

}  // namespace quillmar::testing
