// The catalogue generations move with exactly the writes that can change the folder tree or the
// totals, whoever writes; the answer cache hands out a kept answer only while its generation
// stands, and stays within its bounds.

#include "db/catalog_answer_cache.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/migrate.h"
#include "db/pool.h"
#include "platform/process.h"
#include "support/test_db.h"

namespace quillmar::db {
namespace {

using testing::TestDb;

void run(Connection& c, const std::string& sql) {
  auto done = c.exec(sql);
  ASSERT_TRUE(done) << sql << ": " << done.error().chain();
}

std::pair<int64_t, int64_t> generations(DbPool& pool) {
  auto r = pool.reader();
  auto files = read_catalog_generation(*r, CatalogPart::Files);
  auto totals = read_catalog_generation(*r, CatalogPart::Totals);
  EXPECT_TRUE(files && *files && totals && *totals);
  return {files && *files ? **files : 0, totals && *totals ? **totals : 0};
}

// One volume, asset, instance and derivative of each id 1..3.
void seed(DbPool& pool) {
  auto w = pool.writer();
  for (int i = 1; i <= 3; ++i)
    run(*w, "INSERT INTO cat_volumes (id, volume_uuid, label) VALUES (" + std::to_string(i) +
                ", 'u" + std::to_string(i) +
                "', 'V');"
                "INSERT INTO cat_assets (id, content_hash) VALUES (" +
                std::to_string(i) + ", 'h" + std::to_string(i) +
                "');"
                "INSERT INTO cat_file_instances (id, asset_id, volume_id, rel_path, filename) "
                "VALUES (" +
                std::to_string(i) + ", " + std::to_string(i) + ", " + std::to_string(i) + ", 'a/f" +
                std::to_string(i) +
                ".jpg', 'f.jpg');"
                "INSERT INTO cat_derivatives (asset_id, kind, file_path) VALUES (" +
                std::to_string(i) + ", 'thumb', '/t" + std::to_string(i) + "');");
}

TEST(CatalogGeneration, MovesWithTheWritesTheAnswersRead) {
  TestDb db;
  seed(db.pool());
  struct Case {
    std::string sql;
    bool files, totals;
  };
  const std::vector<Case> cases = {
      {"UPDATE cat_volumes SET mount_path = '/media/x', label = 'W', last_seen_at = 'now'", false,
       false},
      {"UPDATE cat_assets SET rating = 4, keywords = '[\"k\"]', people = NULL, updated_at = 'x'",
       false, false},
      {"UPDATE cat_file_instances SET verified_at = 'now', role = 'raw', filename = 'g.jpg'", false,
       false},
      {"UPDATE cat_derivatives SET file_path = '/moved', gen_dim = 9", false, false},
      {"BEGIN; INSERT INTO cat_assets (content_hash) VALUES ('h10'); DELETE FROM "
       "cat_file_instances; ROLLBACK",
       false, false},
      {"INSERT INTO cat_volumes (volume_uuid, label) VALUES ('u9', 'V')", false, true},
      {"INSERT INTO cat_assets (content_hash) VALUES ('h9')", false, true},
      {"INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename) VALUES (1, 1, "
       "'b/x.jpg', 'x.jpg')",
       true, true},
      {"UPDATE cat_file_instances SET rel_path = 'c/x.jpg' WHERE rel_path = 'b/x.jpg'", true,
       false},
      {"UPDATE cat_file_instances SET bytes = 7 WHERE id = 1", true, false},
      {"UPDATE cat_file_instances SET asset_id = 2 WHERE id = 1", true, false},
      {"UPDATE cat_file_instances SET volume_id = 3 WHERE id = 1", true, false},
      {"INSERT OR REPLACE INTO cat_file_instances (asset_id, volume_id, rel_path, filename) VALUES "
       "(2, 3, 'a/f1.jpg', 'f.jpg')",
       true, true},
      {"INSERT INTO cat_derivatives (asset_id, kind, file_path) VALUES (1, 'preview', '/p')", false,
       true},
      {"UPDATE cat_derivatives SET bytes = 99 WHERE kind = 'preview'", false, true},
      {"DELETE FROM cat_derivatives WHERE kind = 'preview'", false, true},
      {"DELETE FROM cat_file_instances WHERE rel_path = 'c/x.jpg'", true, true},
      // The cascades reach the instances: their triggers fire too.
      {"DELETE FROM cat_assets WHERE id = 2", true, true},
      {"DELETE FROM cat_volumes WHERE id = 3", true, true},
      {"DELETE FROM cat_file_instances WHERE id = 12345", false, false},
  };
  for (const auto& c : cases) {
    auto before = generations(db.pool());
    {
      auto w = db.pool().writer();
      run(*w, c.sql);
    }
    auto after = generations(db.pool());
    EXPECT_EQ(after.first != before.first, c.files) << c.sql;
    EXPECT_EQ(after.second != before.second, c.totals) << c.sql;
  }
  EXPECT_EQ(testing::query_rows(db.pool(), "SELECT COUNT(*) FROM cat_file_instances"), "0");
}

// Writes that never pass through the pool: another connection of this process and another
// process (the sqlite3 shell, which knows nothing of the program). Every connection of the pool
// sees the same generation.
TEST(CatalogGeneration, MovesForEveryWriterOfTheFile) {
  TestDb db;
  seed(db.pool());
  auto before = generations(db.pool());
  {
    auto other = Connection::open(db.file(), kWriterFlags);
    ASSERT_TRUE(other);
    run(*other, "DELETE FROM cat_file_instances WHERE id = 1");
  }
  auto after_other = generations(db.pool());
  EXPECT_NE(after_other.first, before.first);
  EXPECT_NE(after_other.second, before.second);
  auto shell = platform::run_process(
      "sqlite3", {db.file().string(), "INSERT INTO cat_assets (content_hash) VALUES ('shell')"});
  ASSERT_TRUE(shell && shell->success()) << (shell ? shell->stderr_text : shell.error().chain());
  auto after_shell = generations(db.pool());
  EXPECT_EQ(after_shell.first, after_other.first);
  EXPECT_NE(after_shell.second, after_other.second);

  std::vector<ConnectionGuard> held;
  for (size_t i = 0; i < kReaderCount; ++i) held.push_back(db.pool().reader());
  held.push_back(db.pool().writer());
  for (auto& c : held)
    EXPECT_EQ(read_catalog_generation(*c, CatalogPart::Totals).value().value_or(0),
              after_shell.second);
}

// An UPDATE OR REPLACE that takes another row's unique key removes that row without its delete
// triggers: the update itself must step the counts, for the shell and a second connection as
// for the program. A change of a key that takes no other row's leaves the totals alone.
TEST(CatalogGeneration, MovesWhenAnUpdateReplacesAnotherRow) {
  enum class By { Connection, Shell };
  struct Case {
    std::string setup;  // run first, before the generations are read
    std::string sql;
    bool files, totals;
    By by;
  };
  const std::string fourth_instance =
      "INSERT INTO cat_file_instances (id, asset_id, volume_id, rel_path, filename) VALUES (4, 1, "
      "1, 'a/f2.jpg', 'f.jpg')";
  const std::vector<Case> cases = {
      {"", "UPDATE OR REPLACE cat_file_instances SET id = 2 WHERE id = 1", true, true, By::Shell},
      {"", "UPDATE OR REPLACE cat_file_instances SET id = 3 WHERE id = 1", true, true,
       By::Connection},
      {fourth_instance,
       "UPDATE OR REPLACE cat_file_instances SET rel_path = 'a/f2.jpg' WHERE id = 1", true, true,
       By::Shell},
      {fourth_instance, "UPDATE OR REPLACE cat_file_instances SET volume_id = 1 WHERE id = 2", true,
       true, By::Connection},
      {"", "UPDATE OR REPLACE cat_assets SET id = 2 WHERE id = 1", false, true, By::Shell},
      {"", "UPDATE OR REPLACE cat_assets SET content_hash = 'h3' WHERE id = 1", false, true,
       By::Connection},
      {"", "UPDATE OR REPLACE cat_volumes SET id = 3 WHERE id = 2", false, true, By::Connection},
      {"", "UPDATE OR REPLACE cat_volumes SET volume_uuid = 'u1' WHERE id = 2", false, true,
       By::Shell},
      {"", "UPDATE OR REPLACE cat_derivatives SET id = 2 WHERE id = 1", false, true, By::Shell},
      {"", "UPDATE OR REPLACE cat_derivatives SET asset_id = 3 WHERE asset_id = 2", false, true,
       By::Connection},
      {"INSERT INTO cat_derivatives (asset_id, kind, file_path) VALUES (1, 'preview', '/p')",
       "UPDATE OR REPLACE cat_derivatives SET kind = 'thumb' WHERE kind = 'preview'", false, true,
       By::Shell},
      // Keys that take no other row's: the tree reads no id, the totals count the same rows.
      {"", "UPDATE OR REPLACE cat_file_instances SET id = 10 WHERE id = 1", false, false,
       By::Shell},
      {"", "UPDATE OR REPLACE cat_file_instances SET rel_path = 'b/f1.jpg' WHERE id = 1", true,
       false, By::Connection},
      {"", "UPDATE OR REPLACE cat_assets SET id = 10, content_hash = 'h10' WHERE id = 1", false,
       false, By::Connection},
      {"", "UPDATE cat_volumes SET id = 10, volume_uuid = 'u10' WHERE id = 1", false, false,
       By::Shell},
      {"", "UPDATE cat_derivatives SET id = 10, asset_id = 3, kind = 'preview' WHERE id = 1", false,
       false, By::Shell},
      // A plain UPDATE that meets another row's key fails and takes its step back with it;
      // OR IGNORE skips the row.
      {"", "UPDATE OR IGNORE cat_assets SET content_hash = 'h2' WHERE id = 1", false, true,
       By::Connection},
  };
  for (const auto& c : cases) {
    TestDb db;
    seed(db.pool());
    if (!c.setup.empty()) {
      auto w = db.pool().writer();
      run(*w, c.setup);
    }
    const auto before = generations(db.pool());
    if (c.by == By::Shell) {
      auto shell = platform::run_process("sqlite3", {db.file().string(), c.sql});
      ASSERT_TRUE(shell && shell->success())
          << c.sql << ": " << (shell ? shell->stderr_text : shell.error().chain());
    } else {
      auto other = Connection::open(db.file(), kWriterFlags);
      ASSERT_TRUE(other);
      run(*other, c.sql);
    }
    const auto after = generations(db.pool());
    EXPECT_EQ(after.first != before.first, c.files) << c.sql;
    EXPECT_EQ(after.second != before.second, c.totals) << c.sql;
  }
  // The plain UPDATE that fails.
  TestDb db;
  seed(db.pool());
  const auto before = generations(db.pool());
  {
    auto other = Connection::open(db.file(), kWriterFlags);
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->exec("UPDATE cat_file_instances SET id = 2 WHERE id = 1"));
  }
  EXPECT_EQ(generations(db.pool()), before);
}

// The triggers of a catalogue that an earlier definition made (other texts, fewer or more of
// them) are replaced at open by this program's, with the schema's version as it was.
TEST(CatalogGeneration, OpenReplacesTriggersOfAnEarlierDefinition) {
  auto triggers = [](Connection& c) {
    auto rows = c.query_all(
        "SELECT name || ': ' || sql FROM sqlite_master WHERE type = 'trigger' AND name LIKE "
        "'extra_cat_generation_%' ORDER BY name",
        [](Statement& s) { return s.text(0); });
    EXPECT_TRUE(rows) << rows.error().chain();
    return rows ? *rows : std::vector<std::string>();
  };
  TestDb db;
  seed(db.pool());
  const auto made = triggers(*db.pool().writer());
  ASSERT_GE(made.size(), 14u);
  {
    auto old = Connection::open(db.file(), kWriterFlags);
    ASSERT_TRUE(old);
    run(*old,
        "DROP TRIGGER extra_cat_generation_instances_update; DROP TRIGGER "
        "extra_cat_generation_instances_replace; DROP TRIGGER extra_cat_generation_assets_replace; "
        "CREATE TRIGGER extra_cat_generation_instances_update AFTER UPDATE OF volume_id, "
        "rel_path, asset_id, bytes ON cat_file_instances BEGIN UPDATE extra_cat_generation SET "
        "files = files + 1; END; CREATE TRIGGER extra_cat_generation_volumes_update AFTER UPDATE "
        "OF label ON cat_volumes BEGIN UPDATE extra_cat_generation SET totals = totals + 1; END");
    ASSERT_NE(triggers(*old), made);
  }
  auto again = open_database(db.file());
  ASSERT_TRUE(again) << again.error().chain();
  auto w = (*again)->writer();
  EXPECT_EQ(triggers(*w), made);
  EXPECT_EQ(read_user_version(*w).value_or(0), 41);
}

// A counting computation of one answer: the number of assets, read on the connection given.
struct Counted {
  int calls = 0;
  Result<Json> operator()(Connection& c) {
    ++calls;
    auto n =
        c.query_one("SELECT COUNT(*) FROM cat_assets", [](Statement& s) { return s.int64(0); });
    if (!n) return tl::unexpected(std::move(n).error());
    return Json(*n);
  }
};

// A generation that another connection takes away (its row, a trigger, the whole table) keeps
// nothing from then on, on statements prepared before as on new ones; each answer is computed
// afresh and equals the plain read.
TEST(CatalogGeneration, KeepsNothingOnceTheGenerationIsGone) {
  const std::vector<std::string> removals = {
      "DELETE FROM extra_cat_generation",
      "DROP TRIGGER extra_cat_generation_assets_insert",
      "DROP TRIGGER extra_cat_generation_derivatives_replace",
      "DROP TABLE extra_cat_generation",
  };
  for (const auto& removal : removals) {
    TestDb db;
    seed(db.pool());
    auto& cache = db.pool().catalog_answers();
    Counted stats;
    std::vector<ConnectionGuard> readers;
    for (size_t i = 0; i < kReaderCount; ++i) readers.push_back(db.pool().reader());
    auto ask = [&](Connection& r) {
      auto out = cache.answer(r, CatalogPart::Totals, "stats", std::ref(stats));
      EXPECT_TRUE(out) << removal << ": " << out.error().chain();
      return out ? out->get<int64_t>() : -1;
    };
    for (auto& r : readers) EXPECT_EQ(ask(*r), 3) << removal;
    ASSERT_EQ(stats.calls, 1);
    auto other = Connection::open(db.file(), kWriterFlags);
    ASSERT_TRUE(other);
    run(*other, removal);
    for (auto& r : readers) {
      auto generation = read_catalog_generation(*r, CatalogPart::Totals);
      ASSERT_TRUE(generation) << removal << ": " << generation.error().chain();
      EXPECT_FALSE(*generation) << removal;
    }
    // The catalogue changes behind the cache where it still can be written (a trigger that
    // names a dropped table fails every write).
    const bool writable = removal.find("DROP TABLE") == std::string::npos;
    if (writable) run(*other, "INSERT INTO cat_assets (content_hash) VALUES ('h9')");
    for (auto& r : readers) EXPECT_EQ(ask(*r), writable ? 4 : 3) << removal;
    EXPECT_EQ(stats.calls, 1 + static_cast<int>(kReaderCount)) << removal;
  }
}

TEST(CatalogAnswerCache, KeepsAnAnswerWhileItsPartStandsOnEveryConnection) {
  TestDb db;
  seed(db.pool());
  auto& cache = db.pool().catalog_answers();
  Counted stats, tree;
  auto ask = [&](CatalogPart part, Counted& counted) {
    auto r = db.pool().reader();
    auto out = cache.answer(*r, part, part == CatalogPart::Files ? "tree" : "stats",
                            [&](Connection& c) { return counted(c); });
    EXPECT_TRUE(out) << out.error().chain();
    return out ? out->get<int64_t>() : -1;
  };
  EXPECT_EQ(ask(CatalogPart::Totals, stats), 3);
  EXPECT_EQ(ask(CatalogPart::Files, tree), 3);
  {
    auto r0 = db.pool().reader();  // the next ones come from other readers
    EXPECT_EQ(ask(CatalogPart::Totals, stats), 3);
    EXPECT_EQ(ask(CatalogPart::Files, tree), 3);
  }
  EXPECT_EQ(stats.calls, 1);
  EXPECT_EQ(tree.calls, 1);

  // An asset changes the totals and not the tree (the tree's stand-in is wrong on purpose).
  {
    auto w = db.pool().writer();
    run(*w, "INSERT INTO cat_assets (content_hash) VALUES ('h4')");
  }
  EXPECT_EQ(ask(CatalogPart::Totals, stats), 4);
  EXPECT_EQ(ask(CatalogPart::Files, tree), 3);
  EXPECT_EQ(stats.calls, 2);
  EXPECT_EQ(tree.calls, 1);

  // The writer inside its own transaction reads its own writes; that answer is not kept, as
  // the generation it sees may come back with other writes.
  {
    auto w = db.pool().writer();
    run(*w, "BEGIN; INSERT INTO cat_assets (content_hash) VALUES ('h5')");
    auto inside = cache.answer(*w, CatalogPart::Totals, "stats", std::ref(stats));
    ASSERT_TRUE(inside);
    EXPECT_EQ(*inside, Json(5));
    run(*w, "ROLLBACK");
  }
  EXPECT_EQ(ask(CatalogPart::Totals, stats), 4);

  // A failure is answered and not kept; without the generation row nothing is kept.
  {
    auto r = db.pool().reader();
    auto failed = cache.answer(*r, CatalogPart::Totals, "bad",
                               [](Connection&) -> Result<Json> { return fail("disk I/O error"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().outermost(), "disk I/O error");
  }
  {
    auto w = db.pool().writer();
    run(*w, "DELETE FROM extra_cat_generation");
  }
  const int calls = stats.calls;
  EXPECT_EQ(ask(CatalogPart::Totals, stats), 4);
  EXPECT_EQ(ask(CatalogPart::Totals, stats), 4);
  EXPECT_EQ(stats.calls, calls + 2);
}

TEST(CatalogAnswerCache, DropsTheLeastRecentlyUsedPastItsBounds) {
  TestDb db;
  CatalogAnswerCache cache(3, 10);
  auto r = db.pool().reader();
  int calls = 0;
  auto ask = [&](const std::string& key, size_t rows) {
    auto out = cache.answer(*r, CatalogPart::Files, key, [&](Connection&) -> Result<Json> {
      ++calls;
      return Json(std::vector<int>(rows, 1));
    });
    EXPECT_TRUE(out && out->size() == rows) << key;
  };
  auto computes = [&](const std::string& key, size_t rows) {
    const int before = calls;
    ask(key, rows);
    return calls > before;
  };
  ask("a", 2);
  ask("b", 2);
  ask("c", 2);
  EXPECT_FALSE(computes("a", 2));  // a is now the most recent
  EXPECT_TRUE(computes("d", 2));   // a fourth answer drops b
  EXPECT_TRUE(computes("b", 2));   // ... which drops c
  EXPECT_FALSE(computes("a", 2));
  EXPECT_FALSE(computes("d", 2));
  EXPECT_TRUE(computes("big", 11));  // over the row bound: answered, never kept
  EXPECT_TRUE(computes("big", 11));
  const std::string long_key(CatalogAnswerCache::kMaxKeyBytes + 1, 'k');
  EXPECT_TRUE(computes(long_key, 1));  // nor under a key longer than any path
  EXPECT_TRUE(computes(long_key, 1));
  EXPECT_FALSE(computes("a", 2));
  EXPECT_TRUE(computes("wide", 7));  // 2 + 2 + 2 + 7 rows: b and d go, a stays
  EXPECT_FALSE(computes("a", 2));
  EXPECT_FALSE(computes("wide", 7));
  EXPECT_TRUE(computes("d", 2));
}

}  // namespace
}  // namespace quillmar::db
