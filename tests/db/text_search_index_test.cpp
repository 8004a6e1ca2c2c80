// The text search index: its query for a search text, and its build, which must end with the
// index a fresh build makes, through writes and a kill half-way, and is never used unfinished.

#include "db/text_search_index.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "db/pool.h"
#include "db/text_search_checks.h"
#include "support/temp_dir.h"

namespace quillmar::db {
namespace {

using text_search_checks::index_entries;
using text_search_checks::wait_complete;

using testing::TempDir;

TEST(TextSearchMatch, AndsTheTrigramsOfEveryRunBetweenWildcards) {
  struct Case {
    std::string text;
    std::optional<std::string> match;
  };
  const Case cases[] = {
      {"ab", std::nullopt},
      {"a%b_c", std::nullopt},
      {"abc", R"("abc")"},
      {"abcd", R"("abc" AND "bcd")"},
      {"aaaaa", R"("aaa")"},
      {"ab%cde_fg", R"("cde")"},
      {"%img%", R"("img")"},
      // Characters, not bytes: each of these is three characters.
      {"\xC3\xA9l\xC3\xA0", "\"\xC3\xA9l\xC3\xA0\""},
      {"\xE2\x84\xAA\xC3\x9F\xF0\x9F\x93\xB7x",
       "\"\xE2\x84\xAA\xC3\x9F\xF0\x9F\x93\xB7\" AND "
       "\"\xC3\x9F\xF0\x9F\x93\xB7x\""},
      {"\xC3\xA9l", std::nullopt},
      // Quotes are doubled inside the quoted term, so the text never becomes query syntax.
      {"a\"b c", R"("a""b" AND """b " AND "b c")"},
      {"x AND y*", R"("x A" AND " AN" AND "AND" AND "ND " AND "D y" AND " y*")"},
      // Texts the index would split otherwise than LIKE reads them.
      {"ab\xFF"
       "cd",
       std::nullopt},
      {std::string("abc\0def", 7), std::nullopt},
      {std::string(1001, 'a'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(text_search_match(c.text), c.match) << c.text;
}

std::optional<int64_t> names_done(Connection& conn) {
  auto done = conn.query_one("SELECT names_done FROM cat_search_build",
                             [](Statement& s) { return s.int64(0); });
  return done ? std::optional<int64_t>(*done) : std::nullopt;
}

// Fills the catalogue with `assets` assets, one or two instances each, people on every third.
void fill(Connection& conn, int from, int assets) {
  ASSERT_TRUE(conn.exec_params(
      "WITH RECURSIVE n(i) AS (SELECT ?1 UNION ALL SELECT i + 1 FROM n WHERE i < ?2) INSERT INTO "
      "cat_assets (content_hash, capture_at, people) SELECT printf('%064d', i), i, CASE WHEN i % "
      "3 = 0 THEN printf('[\"Player %d\"]', i % 97) END FROM n",
      from, from + assets - 1));
  ASSERT_TRUE(conn.exec_params(
      "INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename) SELECT id, 1, "
      "printf('d/%d/IMG_%d.CR2', id, id), printf('IMG_%d.CR2', id) FROM cat_assets WHERE id >= "
      "?1 UNION ALL SELECT id, 1, printf('d/%d/IMG_%d.JPG', id, id), printf('IMG_%d.JPG', id) "
      "FROM cat_assets WHERE id >= ?1 AND id % 2 = 0",
      from));
}

// A catalogue of about 45,000 file instances, so that the build at open takes several batches.
TEST(TextSearchIndex, ABuildKilledHalfWayResumesToWhatAFreshBuildMakes) {
  TempDir dir;
  const auto file = dir / "harrowick-local.db";
  {
    auto pool = open_database(file);
    ASSERT_TRUE(pool) << pool.error().chain();
    auto w = (*pool)->writer();
    ASSERT_TRUE(w->exec("INSERT INTO cat_volumes (volume_uuid, label) VALUES ('u', 'CARD')"));
    ASSERT_TRUE(drop_text_search_index(*w));
    fill(*w, 1, 30000);
  }

  // A program that opens the file, so that the build starts, and is killed.
  std::fflush(nullptr);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto pool = open_database(file);
    std::this_thread::sleep_for(std::chrono::milliseconds(pool ? 5 : 0));
    ::raise(SIGKILL);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  {
    auto conn = Connection::open(file, kWriterFlags);
    ASSERT_TRUE(conn);
    auto done = names_done(*conn);
    ASSERT_TRUE(done);
    EXPECT_GT(*done, 0) << "the first batch was committed";
    EXPECT_LT(*done, 45000) << "the build was cut short";
    EXPECT_FALSE(text_search_index_complete(*conn).value_or(true));
    // Writes while the build is stopped, on both sides of its progress.
    fill(*conn, 30001, 500);
    ASSERT_TRUE(
        conn->exec("PRAGMA foreign_keys = ON; UPDATE cat_file_instances SET filename = 'z' || "
                   "filename WHERE id % "
                   "101 = 0; DELETE FROM cat_file_instances WHERE id % 103 = 0; UPDATE "
                   "cat_assets SET people = NULL WHERE id % 107 = 0; DELETE FROM "
                   "cat_assets WHERE id % 109 = 0"));
  }

  std::vector<std::string> resumed;
  {
    auto pool = open_database(file);
    ASSERT_TRUE(pool) << pool.error().chain();
    ASSERT_TRUE(wait_complete(**pool));
    auto w = (*pool)->writer();
    fill(*w, 30501, 20);
    ASSERT_TRUE(w->exec("UPDATE cat_assets SET people = '[\"Renée\"]' WHERE id % 5 = 0"));
    resumed = index_entries(*w);
  }

  // The same rows indexed at once, from nothing.
  auto conn = Connection::open(file, kWriterFlags);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(drop_text_search_index(*conn));
  ASSERT_TRUE(create_text_search_index(*conn));
  ASSERT_TRUE(build_text_search_batch(*conn, 1000000).value_or(false));
  EXPECT_EQ(index_entries(*conn), resumed);
  EXPECT_GT(resumed.size(), 100000u);
}

// An index that another definition made is neither served nor kept: it is made again.
TEST(TextSearchIndex, AnIndexOfAnotherDefinitionIsMadeAgain) {
  TempDir dir;
  auto pool = open_database(dir / "harrowick-local.db");
  ASSERT_TRUE(pool) << pool.error().chain();
  auto w = (*pool)->writer();
  ASSERT_TRUE(w->exec("INSERT INTO cat_volumes (volume_uuid, label) VALUES ('u', 'CARD')"));
  fill(*w, 1, 200);
  ASSERT_TRUE(text_search_index_complete(*w).value_or(false));
  const auto kept = index_entries(*w);
  ASSERT_TRUE(w->exec("UPDATE cat_search_build SET definition = definition + 1"));
  EXPECT_FALSE(text_search_index_complete(*w).value_or(true));
  auto complete = create_text_search_index(*w);
  ASSERT_TRUE(complete);
  EXPECT_FALSE(*complete);
  EXPECT_EQ(names_done(*w), 0);
  ASSERT_TRUE(build_text_search_batch(*w, 1000).value_or(false));
  EXPECT_EQ(index_entries(*w), kept);
}

// The info and warning lines of the build while it lives, from whichever thread logs them.
class BuildLines {
 public:
  BuildLines() {
    log::init("info", "never");
    log::set_sink([this](log::Level, std::string_view, std::string_view message) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(message);
    });
  }
  ~BuildLines() {
    log::set_sink(nullptr);
    log::init_from_env();
  }
  bool any_holds(std::string_view part) {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  // Whether a line holding `part` comes within a minute.
  bool wait_for(std::string_view part) {
    for (int i = 0; i < 6000; ++i) {
      if (any_holds(part)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Another program that holds the file's write lock past the busy wait holds the build up; the
// build carries on once the lock is free and ends with the index a fresh build makes.
TEST(TextSearchIndex, ABuildThatMeetsAHeldWriteLockCompletesOnceItIsFree) {
  TempDir dir;
  const auto file = dir / "harrowick-local.db";
  {
    auto opened = open_database(file);
    ASSERT_TRUE(opened) << opened.error().chain();
    auto w = (*opened)->writer();
    ASSERT_TRUE(w->exec("INSERT INTO cat_volumes (volume_uuid, label) VALUES ('u', 'CARD')"));
    ASSERT_TRUE(drop_text_search_index(*w));
    fill(*w, 1, 3000);
    auto complete = create_text_search_index(*w);
    ASSERT_TRUE(complete && !*complete);
  }
  BuildLines lines;
  // A writer that waits a moment only, so the build meets the held lock at its first batch.
  auto writer = Connection::open(file, kWriterFlags, 20);
  ASSERT_TRUE(writer);
  std::array<Connection, kReaderCount> readers;
  for (auto& r : readers) {
    auto opened = Connection::open(file, kReaderFlags);
    ASSERT_TRUE(opened);
    r = std::move(*opened);
  }
  DbPool pool(std::move(*writer), std::move(readers));
  auto holder = Connection::open(file, kWriterFlags);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE"));
  pool.run_beside([&pool](std::stop_token stop) { build_text_search_index(pool, stop); });
  ASSERT_TRUE(lines.wait_for("waits for the database"));
  EXPECT_FALSE(text_search_index_complete(*pool.reader()).value_or(true));
  ASSERT_TRUE(holder->exec("INSERT INTO cat_assets (content_hash) VALUES ('held'); COMMIT"));

  ASSERT_TRUE(wait_complete(pool));
  EXPECT_FALSE(lines.any_holds("stopped"));
  const auto built = index_entries(*pool.writer());
  ASSERT_TRUE(drop_text_search_index(*holder));
  ASSERT_TRUE(create_text_search_index(*holder));
  ASSERT_TRUE(build_text_search_batch(*holder, 1000000).value_or(false));
  EXPECT_EQ(index_entries(*holder), built);
}

// A build in many batches leaves the full-text engine's tables in many segments (here with its
// own merging turned off, as a large catalogue's build leaves a dozen or more): the merge makes
// one of each, with the same entries, and the index stays complete and kept by its triggers. A
// table of a few segments is left as it is.
TEST(TextSearchIndex, AnIndexOfManySegmentsIsMergedIntoOneWithTheSameEntries) {
  TempDir dir;
  auto pool = open_database(dir / "harrowick-local.db");
  ASSERT_TRUE(pool) << pool.error().chain();
  {
    auto w = (*pool)->writer();
    ASSERT_TRUE(w->exec("INSERT INTO cat_volumes (volume_uuid, label) VALUES ('u', 'CARD')"));
    ASSERT_TRUE(drop_text_search_index(*w));
    fill(*w, 1, 3000);
    ASSERT_TRUE(create_text_search_index(*w));
    ASSERT_TRUE(
        w->exec("INSERT INTO cat_search_names (cat_search_names, rank) VALUES ('automerge', 0); "
                "INSERT INTO cat_search_tags (cat_search_tags, rank) VALUES ('automerge', 0)"));
    while (!build_text_search_batch(*w, 100).value_or(true)) {
    }
    ASSERT_TRUE(text_search_index_complete(*w).value_or(false));
    EXPECT_GT(text_search_index_segments(*w).value_or(0), 8);
  }
  const auto before = index_entries(*(*pool)->writer());
  auto rows = [&](const std::string& text) {
    auto r = (*pool)->reader();
    return count_text_search_rows(*r, *text_search_match(text), 1 << 20).value_or(-1);
  };
  const int64_t players = rows("Player 7"), names = rows("IMG_12");
  ASSERT_GT(players, 0);
  ASSERT_GT(names, 0);

  std::stop_source stop;
  merge_text_search_index(**pool, stop.get_token());
  {
    auto w = (*pool)->writer();
    EXPECT_EQ(text_search_index_segments(*w).value_or(0), 1);
    EXPECT_EQ(index_entries(*w), before);
    EXPECT_TRUE(text_search_index_complete(*w).value_or(false));
  }
  EXPECT_EQ(rows("Player 7"), players);
  EXPECT_EQ(rows("IMG_12"), names);

  // Later writes are indexed as before, in segments of their own, which the merge leaves.
  {
    auto w = (*pool)->writer();
    ASSERT_TRUE(w->exec("UPDATE cat_assets SET people = '[\"Player 7 Renée\"]' WHERE id = 5"));
    fill(*w, 3001, 10);
  }
  EXPECT_EQ(rows("Player 7 Ren"), 1);
  const int64_t after_writes = text_search_index_segments(*(*pool)->writer()).value_or(0);
  EXPECT_GT(after_writes, 1);
  merge_text_search_index(**pool, stop.get_token());
  EXPECT_EQ(text_search_index_segments(*(*pool)->writer()).value_or(0), after_writes);
}

// Any part of the index dropped by another connection while this one reads (a table, a table of
// the full-text engine's, a trigger) leaves the index incomplete, also for the statements this
// connection prepared before; a count asked after a full-text table went answers its cap, which
// sends the search to the tables. A loss the full-text engine itself fails on (its records'
// table) is a failure of the index, which the build beside makes again, so later counts may
// find it whole; the others stay incomplete until the next open.
TEST(TextSearchIndex, APartDroppedByAnotherConnectionLeavesItIncomplete) {
  std::vector<std::string> drops;
  for (auto table : kTextSearchTables)
    if (table.find('_', std::string_view("cat_search_").size()) == std::string_view::npos)
      drops.push_back(fmt::format("DROP TABLE {}", table));
  drops.push_back("DROP TABLE cat_search_names_data");
  drops.push_back("DROP TABLE cat_search_tags_idx");
  drops.push_back("DROP TRIGGER cat_search_names_insert");
  drops.push_back("DROP TRIGGER cat_search_tags_update");
  drops.push_back("DELETE FROM cat_search_build");
  ASSERT_EQ(drops.size(), 8u);
  for (const auto& drop : drops) {
    TempDir dir;
    auto pool = open_database(dir / "harrowick-local.db");
    ASSERT_TRUE(pool) << pool.error().chain();
    {
      auto w = (*pool)->writer();
      ASSERT_TRUE(w->exec("INSERT INTO cat_volumes (volume_uuid, label) VALUES ('u', 'CARD')"));
      fill(*w, 1, 200);
    }
    auto r = (*pool)->reader();
    ASSERT_TRUE(text_search_index_complete(*r).value_or(false));
    EXPECT_EQ(count_text_search_rows(*r, R"("IMG")", 100000).value_or(-1), 300);
    {
      auto other = Connection::open(dir / "harrowick-local.db", kWriterFlags);
      ASSERT_TRUE(other);
      auto dropped = other->exec(drop);
      ASSERT_TRUE(dropped) << drop << ": " << dropped.error().chain();
    }
    const bool made_again = drop == "DROP TABLE cat_search_names_data";
    for (int again = 0; again < 2; ++again) {
      if (made_again && again > 0) {
        // The connection that met the failure counts on the index made again.
        bool whole = false;
        for (int i = 0; i < 6000 && !whole; ++i) {
          whole = text_search_index_complete(*r).value_or(false);
          if (!whole) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(whole);
        EXPECT_EQ(count_text_search_rows(*r, R"("IMG")", 100000).value_or(-1), 300);
        continue;
      }
      auto complete = text_search_index_complete(*r);
      ASSERT_TRUE(complete) << drop << ": " << complete.error().chain();
      EXPECT_FALSE(*complete) << drop;
      auto counted = count_text_search_rows(*r, R"("IMG")", 100000);
      ASSERT_TRUE(counted) << drop << ": " << counted.error().chain();
      if (drop.starts_with("DROP TABLE cat_search_names") ||
          drop.starts_with("DROP TABLE cat_search_tags")) {
        EXPECT_EQ(*counted, 100000) << drop;
      }
    }
  }
}

}  // namespace
}  // namespace quillmar::db
