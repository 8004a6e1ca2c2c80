// The text search index: its query for a search text, and its build, which must end with the
// index a fresh build makes, through writes and a kill half-way, and is never used unfinished.

#include "db/text_search_index.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "db/pool.h"
#include "support/temp_dir.h"

namespace quillmar::db {
namespace {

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

// Every (term, row) pair of both index tables.
std::vector<std::string> index_entries(Connection& conn) {
  std::vector<std::string> out;
  for (const char* table : {"cat_search_names", "cat_search_tags"}) {
    EXPECT_TRUE(conn.exec(fmt::format(
        "CREATE VIRTUAL TABLE temp.entries USING fts5vocab(main, {}, 'instance')", table)));
    auto rows = conn.query_all("SELECT term || ' ' || doc FROM temp.entries ORDER BY 1",
                               [](Statement& s) { return s.text(0); });
    EXPECT_TRUE(rows) << rows.error().chain();
    if (rows) out.insert(out.end(), rows->begin(), rows->end());
    out.push_back("--");
    EXPECT_TRUE(conn.exec("DROP TABLE temp.entries"));
  }
  return out;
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

bool wait_complete(DbPool& pool) {
  for (int i = 0; i < 6000; ++i) {
    auto r = pool.reader();
    if (text_search_index_complete(*r).value_or(false)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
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

}  // namespace
}  // namespace quillmar::db
