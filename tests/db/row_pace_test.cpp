#include "db/row_pace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/sqlite.h"

namespace quillmar::db {
namespace {

Connection numbers(int n) {
  auto conn = Connection::open(":memory:", kOpenReadWrite | kOpenCreate);
  EXPECT_TRUE(conn) << conn.error().chain();
  EXPECT_TRUE(conn->exec("CREATE TABLE t (i INTEGER PRIMARY KEY)"));
  EXPECT_TRUE(conn->exec_params(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) INSERT INTO "
      "t SELECT i FROM n",
      n));
  return std::move(*conn);
}

// A scan that keeps every tenth row hands out those and the stops asked for, and goes on after
// each stop from the next row, counting every row it visited once.
TEST(RowPace, HandsOutKeptRowsAndStopsAndGoesOnAfterEach) {
  Connection c = numbers(100);
  auto st = c.prepare("SELECT i FROM t WHERE quillmar_pace(?1, i % 10 = 0) ORDER BY i");
  ASSERT_TRUE(st) << st.error().chain();
  RowPace pace;
  st->bind(1, &pace);
  std::vector<std::string> seen;
  for (int64_t stop : {25, 25, 60, 1000}) {
    pace.stop_at = stop;
    while (true) {
      auto row = st->step();
      ASSERT_TRUE(row) << row.error().chain();
      if (!*row) break;
      seen.push_back((pace.last_kept ? "" : "stop ") + std::to_string(st->int64(0)));
      if (!pace.last_kept || pace.stopped()) break;
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"10", "20", "stop 25", "stop 26", "30", "40", "50",
                                            "60", "70", "80", "90", "100"}));
  EXPECT_EQ(pace.visits, 100);
  EXPECT_EQ(pace.kept, 10);
}

// Kept rows to pass over are counted, not handed out, unless a stop falls on one.
TEST(RowPace, PassesOverTheFirstKeptRows) {
  Connection c = numbers(100);
  auto st = c.prepare("SELECT i FROM t WHERE quillmar_pace(?1, i % 10 = 0) ORDER BY i");
  ASSERT_TRUE(st);
  RowPace pace;
  pace.pass_over = 4;
  pace.stop_at = 30;
  st->bind(1, &pace);
  std::vector<std::string> seen;
  while (true) {
    auto row = st->step();
    ASSERT_TRUE(row) << row.error().chain();
    if (!*row) break;
    seen.push_back((pace.last_kept ? "" : "stop ") + std::to_string(st->int64(0)));
    if (!pace.last_kept) pace.stop_at = 1000;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"stop 30", "50", "60", "70", "80", "90", "100"}));
  EXPECT_EQ(pace.kept, 10);
}

// Without a pace bound, and from a trigger or a view in the file, the function refuses to run.
TEST(RowPace, RunsOnlyWithAPaceFromTheProgramsOwnStatements) {
  Connection c = numbers(3);
  for (const char* sql : {"SELECT quillmar_pace(NULL, 1)", "SELECT quillmar_pace('x', 1)"}) {
    auto st = c.prepare(sql);
    ASSERT_TRUE(st);
    auto row = st->step();
    ASSERT_FALSE(row) << sql;
    EXPECT_EQ(row.error().outermost(), "quillmar_pace: no pace bound");
  }
  ASSERT_TRUE(c.exec("CREATE VIEW v AS SELECT quillmar_pace(NULL, 1) AS x"));
  auto st = c.prepare("SELECT x FROM v");
  EXPECT_FALSE(st && st->step()) << "a view in the file must not call it";
}

}  // namespace
}  // namespace quillmar::db
