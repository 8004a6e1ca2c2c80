// The open sequence on files it must refuse, and on files it opens again.

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>

#include "core/log.h"
#include "db/migrate.h"
#include "db/pool.h"
#include "support/temp_dir.h"

namespace quillmar::db {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Looks for the side files SQLite keeps next to a database: -wal and -shm in WAL mode, -journal in
// rollback mode. A refused open must leave none of them behind.
bool has_companions(const std::filesystem::path& file) {
  return std::filesystem::exists(file.string() + "-wal") ||
         std::filesystem::exists(file.string() + "-shm") ||
         std::filesystem::exists(file.string() + "-journal");
}

// Captures the info lines of the database layer while it lives.
class LogCapture {
 public:
  // The sink keeps a raw pointer to this object, so the destructor has to take the sink away
  // before the mutex and the lines are gone. The level must be info, or the lines under test would
  // not reach the sink.
  LogCapture() {
    log::init("info", "never");
    log::set_sink([this](log::Level, std::string_view, std::string_view message) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(message);
    });
  }
  ~LogCapture() {
    log::set_sink(nullptr);
    log::init("warn", "never");
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(OpenDatabase, CreatesFoldersAndReopensWithoutMigrating) {
  TempDir dir;
  auto file = dir / "a" / "b" / "harrowick-local.db";
  LogCapture log;
  {
    auto pool = open_database(file);
    ASSERT_TRUE(pool) << pool.error().chain();
  }
  {
    auto pool = open_database(file);
    ASSERT_TRUE(pool) << pool.error().chain();
    auto r = (*pool)->reader();
    auto v = r->query_one("PRAGMA user_version", [](Statement& s) { return s.int64(0); });
    EXPECT_EQ(v.value_or(-1), 41);
  }
  const std::string opening = "opening db at " + file.string();
  // The comparison is exact: two opens give two opening lines, and the migration line stands only
  // after the first.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{opening, "database migrated to version 41", opening}));
}

TEST(OpenDatabase, NotASqliteFileIsRefusedAndLeftAlone) {
  TempDir dir;
  auto file = dir / "harrowick-local.db";
  // The junk is longer than SQLite's 100-byte header, so a whole header is read and found wrong.
  // An empty file would not do, since SQLite takes that for a new database.
  const std::string junk(8192, 'x');
  write_file(file, junk);
  auto pool = open_database(file);
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().outermost(), "file is not a database");
  EXPECT_EQ(read_file(file), junk);
  EXPECT_FALSE(has_companions(file));
}

TEST(OpenDatabase, NewerDatabaseIsRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  auto file = dir / "harrowick-local.db";
  {
    // Made over a plain connection, the file stays in rollback-journal mode, and its version 42 is
    // one above the supported 41. The scope closes the connection before the bytes are read for
    // comparison.
    auto c = Connection::open(file, kOpenReadWrite | kOpenCreate);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->exec("CREATE TABLE t (a); PRAGMA user_version = 42;"));
  }
  const std::string before = read_file(file);
  auto pool = open_database(file);
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().outermost(),
            "database schema version 42 is newer than this program supports (version 41)");
  EXPECT_EQ(read_file(file), before);  // still in rollback-journal mode, no WAL switch
  EXPECT_FALSE(has_companions(file));
}

TEST(OpenDatabase, ReadOnlyDatabaseIsRefused) {
  TempDir dir;
  {
    auto pool = open_database(dir / "harrowick-local.db");
    ASSERT_TRUE(pool);
  }
  const std::string before = read_file(dir / "harrowick-local.db");
  // SQLite's read-only URI form stands in for a file the user may not write (root ignores
  // file modes).
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto pool = open_database("file:harrowick-local.db?mode=ro");
  // The folder is restored before the first ASSERT, because a failed ASSERT returns at once and
  // would leave the later tests in the wrong folder.
  std::filesystem::current_path(cwd);
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().outermost(),
            "attempt to write a readonly database: file:harrowick-local.db?mode=ro");
  EXPECT_EQ(read_file(dir / "harrowick-local.db"), before);
}

TEST(OpenDatabase, UnwritableFileIsRefused) {
  if (::geteuid() == 0) GTEST_SKIP() << "file modes do not bind root";
  TempDir dir;
  {
    auto pool = open_database(dir / "harrowick-local.db");
    ASSERT_TRUE(pool);
  }
  // Asked to open a write-protected file for writing, SQLite falls back to a read-only connection,
  // so the refusal speaks of a readonly database and not of a file that cannot be opened.
  std::filesystem::permissions(dir / "harrowick-local.db", std::filesystem::perms::owner_read);
  auto by_mode = open_database(dir / "harrowick-local.db");
  ASSERT_FALSE(by_mode);
  EXPECT_EQ(by_mode.error().outermost(),
            "attempt to write a readonly database: " + (dir / "harrowick-local.db").string());
}

TEST(OpenDatabase, BrokenForeignKeysStopTheOpen) {
  TempDir dir;
  auto file = dir / "harrowick-local.db";
  {
    auto pool = open_database(file);
    ASSERT_TRUE(pool);
  }
  {
    // A plain connection has foreign keys off, as an older build writing carelessly would.
    auto c = Connection::open(file, kOpenReadWrite);
    ASSERT_TRUE(c);
    ASSERT_TRUE(
        c->exec("INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES "
                "(1, 'p', 'P', 99);"
                "INSERT INTO rosters (id, name) VALUES (1, 'r');"
                "INSERT INTO roster_rows (roster_id, shortcode, full_name) VALUES (1, 'a', 'A'), "
                "(8, 'b', 'B');"));
  }
  auto pool = open_database(file);
  ASSERT_FALSE(pool);
  // Each entry is the table, the rowid, the missing parent table and the number of the foreign key
  // within its table. The roster row 'a' has its roster 1; row 2 points to roster 8 and subject 1
  // to organization 99, which do not exist.
  EXPECT_EQ(pool.error().outermost(),
            "foreign_key_check failed after migrations: [(\"roster_rows\", 2, \"rosters\", 0), "
            "(\"subjects\", 1, \"organizations\", 2)]");
}

TEST(OpenDatabase, PathWithNulIsRefused) {
  // The length 11 is given because a string built from the bare literal would end at the NUL, as
  // "bad". The rfind from position 0 below tests for a prefix.
  auto pool = open_database(std::filesystem::path(std::string("bad\0name.db", 11)));
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().outermost().rfind("path holds a NUL character", 0), 0u);
}

}  // namespace
}  // namespace quillmar::db
