#include "db/pool.h"

#include <gtest/gtest.h>

#include "support/test_db.h"

namespace quillmar::db {
namespace {

using testing::TestDb;

int64_t pragma(Connection& c, const char* sql) {
  auto v = c.query_one(sql, [](Statement& s) { return s.int64(0); });
  EXPECT_TRUE(v) << v.error().chain();
  return v ? *v : -1;
}

TEST(Pool, FreshDatabaseHasItsConnectionSettings) {
  TestDb db;
  {
    auto w = db.pool().writer();
    EXPECT_EQ(w.index(), -1);
    EXPECT_EQ(pragma(*w, "PRAGMA busy_timeout"), kBusyTimeoutMs);
    EXPECT_EQ(pragma(*w, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(pragma(*w, "PRAGMA synchronous"), 1);  // NORMAL
    auto mode = w->query_one("PRAGMA journal_mode", [](Statement& s) { return s.text(0); });
    ASSERT_TRUE(mode);
    EXPECT_EQ(*mode, "wal");
    EXPECT_FALSE(w->read_only());
  }
  auto r = db.pool().reader();
  EXPECT_EQ(r.index(), 0);
  EXPECT_TRUE(r->read_only());
  EXPECT_EQ(pragma(*r, "PRAGMA busy_timeout"), kBusyTimeoutMs);
}

}  // namespace
}  // namespace quillmar::db
