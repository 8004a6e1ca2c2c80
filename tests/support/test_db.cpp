/*
 * Opens a real database file in a temporary folder and wraps it in an application handle where a
 * test needs one. The folder member comes before the pool, so it is created first and removed only
 * after this object's share of the pool is released.
 */
#include "support/test_db.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace quillmar::testing {

TestDb::TestDb() : file_(dir_ / "harrowick-local.db") {
  auto pool = db::open_database(file_);
  if (!pool) {
    ADD_FAILURE() << "open_database failed: " << pool.error().chain();
    // ADD_FAILURE only records the failure; the throw keeps a test from going on without a pool.
    throw std::runtime_error(pool.error().chain());
  }
  pool_ = std::move(*pool);
}

AppHandle TestDb::app() const {
  AppPaths paths;
  paths.data_dir = dir_.path();
  paths.cache_dir = dir_.path() / "cache";
  paths.temp_dir = dir_.path() / "tmp";
  AppHandle app(paths);
  // The application shares this pool, so its writes show up in query_rows on the same fixture.
  app.manage(pool_);
  return app;
}

std::string query_rows(db::DbPool& pool, const std::string& sql) {
  auto rows = pool.writer()->query_all(sql, [](db::Statement& s) {
    std::string line;
    for (int i = 0; i < s.column_count(); ++i)
      line += (i ? " " : "") + (s.is_null(i) ? std::string("NULL") : s.text(i));
    return line;
  });
  // Two rows read like "1 a | 2 NULL"; a query without rows gives an empty string.
  return rows ? fmt::format("{}", fmt::join(*rows, " | ")) : rows.error().chain();
}

}  // namespace quillmar::testing
