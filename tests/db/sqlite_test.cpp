#include "db/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "db/transaction.h"
#include "support/temp_dir.h"

namespace quillmar::db {
namespace {

using testing::TempDir;

Connection open_memory() {
  auto conn = Connection::open(":memory:", kOpenReadWrite | kOpenCreate);
  EXPECT_TRUE(conn) << conn.error().chain();
  return std::move(*conn);
}

TEST(Sqlite, BindsEveryKindAndReadsItBack) {
  Connection c = open_memory();
  ASSERT_TRUE(c.exec("CREATE TABLE t (i INTEGER, d REAL, s TEXT, b BLOB, n TEXT)"));
  std::optional<std::string> none;
  Blob blob = {0, 1, 2, 255};
  auto changed = c.exec_params("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5)", int64_t{1} << 40, 2.5,
                               std::string("héllo"), blob, none);
  ASSERT_TRUE(changed) << changed.error().chain();
  EXPECT_EQ(*changed, 1);
  EXPECT_EQ(c.last_insert_rowid(), 1);

  auto st = c.prepare("SELECT i, d, s, b, n FROM t");
  ASSERT_TRUE(st);
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->int64(0), int64_t{1} << 40);
  EXPECT_DOUBLE_EQ(st->dbl(1), 2.5);
  EXPECT_EQ(st->text(2), "héllo");
  EXPECT_EQ(st->blob(3), blob);
  EXPECT_TRUE(st->is_null(4));
  EXPECT_EQ(st->opt_text(4), std::nullopt);
  EXPECT_EQ(st->opt_int64(0), int64_t{1} << 40);
  EXPECT_FALSE(*st->step());
}

TEST(Sqlite, ColumnTypesAndInPlaceViewsFollowTheStoredValue) {
  Connection c = open_memory();
  struct Case {
    const char* sql_value;
    ColumnType type;
    std::string_view text;
    std::vector<uint8_t> blob;
  };
  const Case cases[] = {
      {"7", ColumnType::Integer, "7", {'7'}},
      {"2.5", ColumnType::Float, "2.5", {'2', '.', '5'}},
      {"'h\xc3\xa9'", ColumnType::Text, "h\xc3\xa9", {'h', 0xC3, 0xA9}},
      {"x'00ff'", ColumnType::Blob, std::string_view("\0\xff", 2), {0x00, 0xFF}},
      {"''", ColumnType::Text, "", {}},
      {"NULL", ColumnType::Null, "", {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.sql_value);
    std::string sql = std::string("SELECT ") + k.sql_value;
    auto st = c.prepare(sql);
    ASSERT_TRUE(st) << st.error().chain();
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(st->column_type(0), k.type);
    EXPECT_EQ(st->text_view(0), k.text);
    std::span<const uint8_t> blob = st->blob_view(0);
    EXPECT_EQ(std::vector<uint8_t>(blob.begin(), blob.end()), k.blob);
  }
}

TEST(Sqlite, HooksSeeCommitsAndStatementTimes) {
  Connection c = open_memory();
  EXPECT_GT(c.max_parameters(), 0);
  int commits = 0;
  c.set_commit_hook([](void* n) { return ++*static_cast<int*>(n), 0; }, &commits);
  std::atomic<int64_t> nanoseconds{0};
  c.add_statement_time_to(&nanoseconds);
  ASSERT_TRUE(c.exec("CREATE TABLE t (k INTEGER)"));
  ASSERT_TRUE(c.exec("BEGIN; INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); COMMIT"));
  EXPECT_EQ(commits, 2);  // the table, then the one transaction
  // SQLite's statement clock has millisecond steps, so the work timed must take a few.
  constexpr std::string_view kLongQuery =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3000000) "
      "SELECT count(*) FROM c";
  ASSERT_TRUE(c.exec(kLongQuery));
  EXPECT_GT(nanoseconds.load(), 0);

  c.set_commit_hook(nullptr, nullptr);
  c.add_statement_time_to(nullptr);
  const int64_t before = nanoseconds.load();
  ASSERT_TRUE(c.exec("INSERT INTO t VALUES (3)"));
  ASSERT_TRUE(c.exec(kLongQuery));
  EXPECT_EQ(commits, 2);
  EXPECT_EQ(nanoseconds.load(), before);
}

// A stop ends a statement already running (set from another thread) and any started while it
// holds, and once removed the connection works as before.
TEST(Sqlite, AStopEndsRunningAndNewStatementsUntilRemoved) {
  Connection c = open_memory();
  constexpr std::string_view kEndless =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";
  std::atomic<bool> stop{false};
  c.stop_when(&stop);
  ASSERT_TRUE(c.exec("SELECT 1"));
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
  });
  auto ended = c.exec(kEndless);
  ASSERT_FALSE(ended);
  EXPECT_EQ(c.last_error_code(), SQLITE_INTERRUPT);
  stopper.join();
  EXPECT_FALSE(
      c.exec("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < "
             "100000) SELECT count(*) FROM c"));
  c.stop_when(nullptr);
  auto n = c.query_one(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000) SELECT "
      "count(*) FROM c",
      [](Statement& s) { return s.int64(0); });
  ASSERT_TRUE(n) << n.error().chain();
  EXPECT_EQ(*n, 100000);
}

TEST(Sqlite, QueryOneWithoutRowAndSqlErrorsGiveSqliteTexts) {
  Connection c = open_memory();
  ASSERT_TRUE(c.exec("CREATE TABLE t (k TEXT PRIMARY KEY)"));
  auto none = c.query_one(
      "SELECT k FROM t WHERE k = ?1", [](Statement& s) { return s.text(0); }, "x");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().outermost(), "Query returned no rows");

  auto bad = c.prepare("SELECT nope FROM t");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().outermost(), "no such column: nope");

  ASSERT_TRUE(c.exec_params("INSERT INTO t VALUES (?1)", "a"));
  auto dup = c.exec_params("INSERT INTO t VALUES (?1)", "a");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().outermost(), "UNIQUE constraint failed: t.k");
  EXPECT_EQ(c.last_error_code(), SQLITE_CONSTRAINT_PRIMARYKEY);

  // The cached statement is usable again after its failure.
  ASSERT_TRUE(c.exec_params("INSERT INTO t VALUES (?1)", "b"));
  auto all = c.query_all("SELECT k FROM t ORDER BY k", [](Statement& s) { return s.text(0); });
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, (std::vector<std::string>{"a", "b"}));
}

TEST(Sqlite, BadBindIndexIsReportedByStep) {
  Connection c = open_memory();
  auto st = c.prepare("SELECT ?1");
  ASSERT_TRUE(st);
  st->bind(2, 5);
  auto row = st->step();
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().outermost(), "column index out of range");
}

TEST(Sqlite, NestedUseOfOneCachedTextGetsItsOwnStatement) {
  Connection c = open_memory();
  ASSERT_TRUE(c.exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1), (2);"));
  const char* sql = "SELECT v FROM t ORDER BY v";
  auto outer = c.query_all(sql, [&](Statement& s) {
    auto inner = c.query_all(sql, [](Statement& i) { return i.int64(0); });
    return s.int64(0) * 10 + static_cast<int64_t>(inner ? inner->size() : 0);
  });
  ASSERT_TRUE(outer);
  EXPECT_EQ(*outer, (std::vector<int64_t>{12, 22}));
}

TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
  Connection c = open_memory();
  ASSERT_TRUE(c.exec("CREATE TABLE t (v INTEGER)"));
  {
    auto tx = Transaction::begin(c);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(c.exec("INSERT INTO t VALUES (1)"));
  }
  {
    auto tx = Transaction::begin(c);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(c.exec("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(tx->commit());
  }
  auto all = c.query_all("SELECT v FROM t", [](Statement& s) { return s.int64(0); });
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, (std::vector<int64_t>{2}));
  EXPECT_TRUE(c.autocommit());
}

TEST(Sqlite, OpenFailureNamesThePath) {
  TempDir dir;
  auto missing = dir / "no-such-folder" / "x.db";
  auto conn = Connection::open(missing, kOpenReadWrite);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().outermost(), "unable to open database file: " + missing.string());
}

// A handler that removes the cause of "stop" failures (a trigger that refuses writes, a table
// that is missing) and records every failure it is told of.
class StopRemover final : public FailureHandler {
 public:
  bool repaired(Connection& conn, int code, const std::string& message) override {
    calls.push_back(message);
    last_conn = &conn;
    last_code = code;
    // Its own failing statement is not passed back to it.
    EXPECT_FALSE(conn.exec_params("SELECT * FROM no_such_table"));
    if (message == "stop") return conn.exec("DROP TRIGGER IF EXISTS refuse").has_value();
    if (message == "no such table: later") return conn.exec("CREATE TABLE later (v)").has_value();
    return answer_anyway;
  }
  std::vector<std::string> calls;
  Connection* last_conn = nullptr;
  int last_code = 0;
  bool answer_anyway = false;
};

// A statement that fails to prepare, or fails before it hands out a row, is tried once more
// when the handler removed the cause; never twice, and never after a row went out.
TEST(Sqlite, AFailureHandlerThatRemovesTheCauseHasTheStatementTriedOnceMore) {
  Connection first = open_memory();
  auto handler = std::make_shared<StopRemover>();
  first.set_failure_handler(handler);
  // The handler reaches the connection where it is now.
  Connection c = std::move(first);
  EXPECT_EQ(c.failure_handler(), handler.get());
  ASSERT_TRUE(c.exec(
      "CREATE TABLE t (v); CREATE TRIGGER refuse BEFORE INSERT ON t BEGIN SELECT RAISE(ABORT, "
      "'stop'); END"));

  // On step: the write goes through once the trigger is gone.
  auto written = c.exec_params("INSERT INTO t VALUES (1)");
  ASSERT_TRUE(written) << written.error().chain();
  EXPECT_EQ(handler->calls, (std::vector<std::string>{"stop"}));
  EXPECT_EQ(handler->last_conn, &c);
  EXPECT_EQ(handler->last_code, SQLITE_CONSTRAINT_TRIGGER);

  // On prepare.
  auto read = c.query_all("SELECT v FROM later", [](Statement& s) { return s.int64(0); });
  ASSERT_TRUE(read) << read.error().chain();
  EXPECT_EQ(handler->calls.size(), 2u);

  // A handler that answers yes without removing the cause: tried once more, then the failure.
  handler->answer_anyway = true;
  handler->calls.clear();
  auto overflow = c.exec_params("INSERT INTO t VALUES (abs(-9223372036854775807 - 1))");
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().outermost(), "integer overflow");
  EXPECT_EQ(handler->calls, (std::vector<std::string>{"integer overflow", "integer overflow"}));

  // Rows handed out would come twice: the failure after them is not tried again.
  handler->calls.clear();
  ASSERT_TRUE(c.exec("INSERT INTO t VALUES (2)"));
  auto st =
      c.prepare("SELECT CASE WHEN v = 2 THEN abs(-9223372036854775807 - 1) ELSE v END FROM t");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->step().value_or(false));
  EXPECT_EQ(st->int64(0), 1);
  EXPECT_FALSE(st->step());
  EXPECT_EQ(handler->calls.size(), 1u);
  // After a reset the statement starts afresh, and is tried again.
  st->reset();
  ASSERT_TRUE(st->step().value_or(false));
  EXPECT_FALSE(st->step());
  EXPECT_EQ(handler->calls.size(), 2u);
  auto fresh = c.prepare("SELECT abs(-9223372036854775807 - 1) FROM t");
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->step());
  EXPECT_EQ(handler->calls.size(), 4u);

  // Without the handler, nothing is told.
  c.set_failure_handler(nullptr);
  EXPECT_FALSE(c.exec_params("INSERT INTO t VALUES (abs(-9223372036854775807 - 1))"));
  EXPECT_EQ(handler->calls.size(), 4u);
}

}  // namespace
}  // namespace quillmar::db
