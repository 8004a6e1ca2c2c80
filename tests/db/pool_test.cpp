/*
 * Checks how the pool sets up and hands out its writer, its four readers and its helper thread,
 * each test on a database of its own. A connection goes back to the pool when its handle dies, so
 * the scopes, the optionals and the temporaries decide which reader is free at each step. The
 * tests on locks and transactions hold one connection open while another reads or writes.
 */
#include "db/pool.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "support/test_db.h"

namespace quillmar::db {
namespace {

using testing::TestDb;

// A failed query fails the test and returns -1, so the caller's own comparison still runs.
int64_t int_of(Connection& c, const char* sql) {
  auto v = c.query_one(sql, [](Statement& s) { return s.int64(0); });
  EXPECT_TRUE(v) << sql << ": " << v.error().chain();
  return v ? *v : -1;
}

TEST(Pool, FreshDatabaseHasItsConnectionSettings) {
  TestDb db;
  {
    auto w = db.pool().writer();
    EXPECT_EQ(w.index(), -1);
    EXPECT_EQ(int_of(*w, "PRAGMA busy_timeout"), kBusyTimeoutMs);
    EXPECT_EQ(int_of(*w, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(int_of(*w, "PRAGMA synchronous"), 1);  // NORMAL
    EXPECT_EQ(int_of(*w, "PRAGMA temp_store"), 2);   // MEMORY
    auto mode = w->query_one("PRAGMA journal_mode", [](Statement& s) { return s.text(0); });
    ASSERT_TRUE(mode);
    EXPECT_EQ(*mode, "wal");
    EXPECT_FALSE(w->read_only());
  }
  for (int i = 0; i < 4; ++i) {
    auto r = db.pool().reader();
    EXPECT_EQ(r.index(), 0);  // each released before the next
    EXPECT_TRUE(r->read_only());
    EXPECT_EQ(int_of(*r, "PRAGMA busy_timeout"), kBusyTimeoutMs);
    auto write = r->exec("INSERT INTO settings VALUES ('x', 'y')");
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().outermost(), "attempt to write a readonly database");
  }
}

TEST(Pool, ReaderTakesTheLowestFreeOneAndWaitsOnReaderZero) {
  TestDb db;
  auto r0 = std::make_optional(db.pool().reader());
  auto r1 = db.pool().reader();
  // The handle is a temporary that dies at the end of this statement, which is why r2 can take
  // reader 2 on the next line.
  EXPECT_EQ(db.pool().free_reader()->index(), 2);  // given back at once
  auto r2 = std::make_optional(db.pool().reader());
  EXPECT_EQ(r0->index(), 0);
  EXPECT_EQ(r1.index(), 1);
  EXPECT_EQ(r2->index(), 2);
  r0.reset();
  auto again = std::make_optional(db.pool().reader());
  EXPECT_EQ(again->index(), 0);
  auto r3 = db.pool().reader();
  EXPECT_EQ(r3.index(), 3);
  EXPECT_FALSE(db.pool().free_reader()) << "all four held: none free, and no wait";

  // All four held: a fifth read waits for reader 0, even when reader 2 frees first.
  std::atomic<int> got{-2};
  std::atomic<bool> started{false};
  std::thread fifth([&] {
    started = true;
    got = db.pool().reader().index();
  });
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it reach the wait
  r2.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a wrong pick would show now
  // No connection has the index -2, as the writer's is -1 and the readers' run from 0 to 3, so it
  // means that the fifth read is still waiting although reader 2 is free.
  EXPECT_EQ(got.load(), -2);
  again.reset();
  fifth.join();
  EXPECT_EQ(got.load(), 0);
}

// The helper runs one job at a time: while one runs, another is refused, not queued, and once
// it is done the next runs on the same kept thread.
TEST(Pool, TheReadingHelperRunsOneJobAtATime) {
  TestDb db;
  std::atomic<bool> let_go{false}, ran_second{false};
  std::atomic<std::thread::id> first_thread, second_thread;
  ASSERT_TRUE(db.pool().try_run_aside([&] {
    first_thread = std::this_thread::get_id();
    while (!let_go) std::this_thread::yield();
  }));
  EXPECT_FALSE(db.pool().try_run_aside([&] { ran_second = true; }));
  let_go = true;
  bool taken = false;
  // The helper may still count as busy for a moment after let_go, until the first job has
  // returned. The loop tries for about five seconds at most instead of expecting the first try to
  // be taken.
  for (int i = 0; i < 5000 && !taken; ++i) {
    taken = db.pool().try_run_aside([&] {
      second_thread = std::this_thread::get_id();
      // Set last, so that the wait for ran_second below also guarantees that the thread id has
      // been stored.
      ran_second = true;
    });
    if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(taken);
  while (!ran_second) std::this_thread::yield();
  EXPECT_EQ(first_thread.load(), second_thread.load());
  EXPECT_NE(first_thread.load(), std::this_thread::get_id());
}

TEST(Pool, ReaderSeesLastCommitWhileWriterHoldsATransaction) {
  TestDb db;
  auto w = db.pool().writer();
  ASSERT_TRUE(w->exec("BEGIN DEFERRED; INSERT INTO settings VALUES ('pending', '1');"));
  {
    auto r = db.pool().reader();
    // The ten seeded settings; the pending row is not visible until the commit, after which a new
    // read counts 11.
    EXPECT_EQ(int_of(*r, "SELECT count(*) FROM settings"), 10);
  }
  ASSERT_TRUE(w->exec("COMMIT"));
  auto r = db.pool().reader();
  EXPECT_EQ(int_of(*r, "SELECT count(*) FROM settings"), 11);
}

TEST(Pool, BusyWriterFailsWithSqliteBusyErrorAndStaysUsable) {
  TestDb db;
  // Another process holding the write lock.
  auto other = Connection::open(db.file(), kOpenReadWrite);
  ASSERT_TRUE(other);
  // IMMEDIATE takes the write lock at once, without any write.
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));

  auto w = db.pool().writer();
  ASSERT_TRUE(w->set_busy_timeout(100));  // the 5000 ms of the pool, shortened for the test
  auto blocked = w->exec_params("INSERT INTO settings (key, value) VALUES (?1, ?2)", "k", "v");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().outermost(), "database is locked");
  // The low byte is the primary result code; the higher bits may hold an extended one.
  EXPECT_EQ(w->last_error_code() & 0xff, SQLITE_BUSY);

  ASSERT_TRUE(other->exec("COMMIT"));
  auto done = w->exec_params("INSERT INTO settings (key, value) VALUES (?1, ?2)", "k", "v");
  EXPECT_TRUE(done) << done.error().chain();
  ASSERT_TRUE(w->set_busy_timeout(kBusyTimeoutMs));
}

TEST(Pool, TransactionLeftOpenIsRolledBackOnRelease) {
  TestDb db;
  {
    auto w = db.pool().writer();
    ASSERT_TRUE(w->exec("BEGIN DEFERRED; INSERT INTO settings VALUES ('half', 'done');"));
  }
  auto w = db.pool().writer();
  // Autocommit is on only while no transaction is open, so this shows that the release ended the
  // one left behind. The count then shows that it was rolled back and not committed.
  EXPECT_TRUE(w->autocommit());
  EXPECT_EQ(int_of(*w, "SELECT count(*) FROM settings WHERE key = 'half'"), 0);
}

}  // namespace
}  // namespace quillmar::db
