// A damaged text search index (a structure record of the full-text engine cut or with a bit
// flipped, which SQLite's own integrity check does not see) is dropped as soon as a search or a
// write meets it, and built again: searches answer what the plain statement answers, writes and
// folder removals go through, and the next open finds the index whole again. The index's and
// the orphan watch's triggers are made again at open when another body stands under their name.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "commands/catalog/list.h"
#include "commands/catalog/removals.h"
#include "db/orphan_watch.h"
#include "db/pool.h"
#include "db/text_search_checks.h"
#include "db/text_search_index.h"
#include "db/transaction.h"
#include "support/temp_dir.h"

namespace quillmar::db::damage_test {
namespace {

using text_search_checks::index_entries;
using text_search_checks::wait_complete;

using testing::TempDir;

constexpr int kAssets = 600;

// Assets 1..kAssets with one instance each under d/<id % 10>/, people on every third.
void fill(Connection& conn) {
  ASSERT_TRUE(
      conn.exec("INSERT INTO cat_volumes (id, volume_uuid, label) VALUES (1, 'u', 'CARD')"));
  ASSERT_TRUE(conn.exec_params(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) INSERT INTO "
      "cat_assets (id, content_hash, capture_at, people) SELECT i, printf('%064d', i), i, CASE "
      "WHEN i % 3 = 0 THEN printf('[\"Player %d\"]', i % 97) END FROM n",
      kAssets));
  ASSERT_TRUE(conn.exec(
      "INSERT INTO cat_file_instances (id, asset_id, volume_id, rel_path, filename) SELECT id, id, "
      "1, printf('d/%d/IMG_%d.CR2', id % 10, id), printf('IMG_%d.CR2', id) FROM cat_assets"));
}

// What a build from nothing makes of the file's rows now.
std::vector<std::string> fresh_entries(const std::filesystem::path& file) {
  const auto copy = file.parent_path() / "fresh.db";
  std::filesystem::remove(copy);
  {
    auto conn = Connection::open(file, kWriterFlags);
    EXPECT_TRUE(conn);
    EXPECT_TRUE(conn->exec(fmt::format("VACUUM INTO '{}'", copy.string())));
  }
  auto conn = Connection::open(copy, kWriterFlags);
  EXPECT_TRUE(conn);
  EXPECT_TRUE(drop_text_search_index(*conn));
  EXPECT_TRUE(create_text_search_index(*conn));
  EXPECT_TRUE(build_text_search_batch(*conn, 1000000).value_or(false));
  return index_entries(*conn);
}

struct Damage {
  std::string table;  // cat_search_names or cat_search_tags
  bool cut;           // else a bit flipped in the structure's level count
};

std::string name_of(const Damage& d) {
  return d.table + (d.cut ? " cut" : " flipped");
}

// Damages the structure record (row 10 of the table's data) through a connection of its own.
void damage(const std::filesystem::path& file, const Damage& d) {
  auto conn = Connection::open(file, kWriterFlags);
  ASSERT_TRUE(conn);
  const std::string data = d.table + "_data";
  auto block = conn->query_one(fmt::format("SELECT block FROM {} WHERE id = 10", data),
                               [](Statement& s) { return s.blob(0); });
  ASSERT_TRUE(block) << block.error().chain();
  ASSERT_GT(block->size(), 6u);
  if (d.cut)
    block->pop_back();
  else
    (*block)[4] ^= 0x80;  // the level count after the 4-byte cookie becomes a longer number
  ASSERT_TRUE(
      conn->exec_params(fmt::format("UPDATE {} SET block = ?1 WHERE id = 10", data), *block));
  // SQLite itself finds nothing wrong.
  EXPECT_EQ(conn->query_one("PRAGMA integrity_check", [](Statement& s) { return s.text(0); })
                .value_or(""),
            "ok");
}

// The indexed page and the plain statement's page for a text.
void expect_search_as_plain(DbPool& pool, const std::string& text, const std::string& label) {
  commands::CatalogFilter f;
  f.text = text;
  f.limit = 50;
  auto r = pool.reader();
  auto plain = commands::catalog_list_rows(*r, f, catalog::QueryForm::Plain);
  ASSERT_TRUE(plain) << label << ": " << plain.error().chain();
  ASSERT_FALSE(plain->empty()) << label << ": " << text;
  for (auto route : {commands::TextRoute::Chosen, commands::TextRoute::Candidates}) {
    auto indexed = commands::catalog_list_rows(*r, f, catalog::QueryForm::Indexed, route);
    ASSERT_TRUE(indexed) << label << ": " << text << ": " << indexed.error().chain();
    EXPECT_EQ(*indexed, *plain) << label << ": " << text;
  }
}

// A search of either table, a write that fires each table's triggers and a folder removal.
void expect_work_goes_on(DbPool& pool, const std::string& label, int round) {
  expect_search_as_plain(pool, "IMG_12", label);
  expect_search_as_plain(pool, "player 5", label);
  {
    auto w = pool.writer();
    const int id = kAssets + 1 + round;
    auto asset = w->exec_params(
        "INSERT INTO cat_assets (id, content_hash, people) VALUES (?1, printf('n%d', ?1), "
        "'[\"Newcomer\"]')",
        id);
    ASSERT_TRUE(asset) << label << ": " << asset.error().chain();
    auto instance = w->exec_params(
        "INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename) VALUES (?1, 1, "
        "printf('new/%d.CR2', ?1), printf('NEW_%d.CR2', ?1))",
        id);
    ASSERT_TRUE(instance) << label << ": " << instance.error().chain();
  }
  auto removed = commands::remove_folder(pool, 1, fmt::format("d/{}", round));
  ASSERT_TRUE(removed) << label << ": " << removed.error().chain();
  EXPECT_EQ(removed->assets_removed, static_cast<uint64_t>(kAssets / 10)) << label;
}

const Damage kDamages[] = {
    {"cat_search_names", true},
    {"cat_search_names", false},
    {"cat_search_tags", true},
    {"cat_search_tags", false},
};

// Damaged while the program runs: the first search or write that meets it has the index
// dropped, and the build beside makes it again.
TEST(TextSearchDamage, AnIndexDamagedWhileOpenIsDroppedAndBuiltAgain) {
  for (const auto& d : kDamages) {
    const auto label = name_of(d);
    TempDir dir;
    const auto file = dir / "harrowick-local.db";
    auto opened = open_database(file);
    ASSERT_TRUE(opened) << opened.error().chain();
    auto& pool = **opened;
    fill(*pool.writer());
    ASSERT_TRUE(wait_complete(pool));
    // The connections have used the index before the damage.
    expect_search_as_plain(pool, "IMG_1", label);

    damage(file, d);
    expect_work_goes_on(pool, label, 0);
    expect_work_goes_on(pool, label, 1);
    ASSERT_TRUE(wait_complete(pool)) << label;
    EXPECT_EQ(index_entries(*pool.writer()), fresh_entries(file)) << label;
    expect_work_goes_on(pool, label, 2);
  }
}

// Damaged while the program is closed: the open finds it, and the index is built again.
TEST(TextSearchDamage, AnIndexFoundDamagedAtOpenIsBuiltAgain) {
  for (const auto& d : kDamages) {
    const auto label = name_of(d);
    TempDir dir;
    const auto file = dir / "harrowick-local.db";
    {
      auto opened = open_database(file);
      ASSERT_TRUE(opened) << opened.error().chain();
      fill(*(*opened)->writer());
      ASSERT_TRUE(wait_complete(**opened));
    }
    damage(file, d);
    {
      auto opened = open_database(file);
      ASSERT_TRUE(opened) << label << ": " << opened.error().chain();
      expect_work_goes_on(**opened, label, 0);
      ASSERT_TRUE(wait_complete(**opened)) << label;
    }
    auto opened = open_database(file);
    ASSERT_TRUE(opened) << label << ": " << opened.error().chain();
    ASSERT_TRUE(wait_complete(**opened)) << label;
    EXPECT_EQ(index_entries(*(*opened)->writer()), fresh_entries(file)) << label;
    expect_work_goes_on(**opened, label, 1);
  }
}

std::optional<std::string> trigger_sql(Connection& conn, const std::string& name) {
  auto sql = conn.query_optional(
      "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?1",
      [](Statement& s) { return s.text(0); }, name);
  EXPECT_TRUE(sql) << sql.error().chain();
  return sql ? *sql : std::nullopt;
}

// A trigger of another body put in under the name of one of the index's or the orphan watch's
// (which then misses the writes it should see) is made again at open, with what it missed.
TEST(TextSearchDamage, ATriggerOfAnotherBodyUnderAnIndexOrWatchNameIsMadeAgainAtOpen) {
  struct Case {
    std::string name, other;
  };
  const Case cases[] = {
      {"cat_search_names_insert", "AFTER INSERT ON cat_file_instances BEGIN SELECT 1; END"},
      {"cat_search_tags_update", "AFTER UPDATE OF people ON cat_assets BEGIN SELECT 1; END"},
      {"extra_cat_orphan_watch_instances_delete",
       "AFTER DELETE ON cat_file_instances BEGIN SELECT 1; END"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto file = dir / "harrowick-local.db";
    std::optional<std::string> ours;
    {
      auto opened = open_database(file);
      ASSERT_TRUE(opened) << opened.error().chain();
      fill(*(*opened)->writer());
      ASSERT_TRUE(wait_complete(**opened));
      ours = trigger_sql(*(*opened)->writer(), c.name);
      ASSERT_TRUE(ours) << c.name;
    }
    {
      auto conn = Connection::open(file, kWriterFlags);
      ASSERT_TRUE(conn);
      ASSERT_TRUE(
          conn->exec(fmt::format("DROP TRIGGER {0}; CREATE TRIGGER {0} {1}", c.name, c.other)));
      // Writes that the other body misses: a file, people, an asset left without instances.
      ASSERT_TRUE(conn->exec(
          "PRAGMA foreign_keys = ON; INSERT INTO cat_file_instances (asset_id, volume_id, "
          "rel_path, filename) VALUES (1, 1, 'x/QQZ_1.CR2', 'QQZ_1.CR2'); UPDATE cat_assets SET "
          "people = '[\"Quorra\"]' WHERE id = 2; DELETE FROM cat_file_instances WHERE asset_id = "
          "3"));
    }
    auto opened = open_database(file);
    ASSERT_TRUE(opened) << opened.error().chain();
    auto& pool = **opened;
    EXPECT_EQ(trigger_sql(*pool.writer(), c.name), ours) << c.name;
    ASSERT_TRUE(wait_complete(pool)) << c.name;
    EXPECT_EQ(index_entries(*pool.writer()), fresh_entries(file)) << c.name;
    expect_search_as_plain(pool, "QQZ_", c.name);
    expect_search_as_plain(pool, "quorra", c.name);
    auto w = pool.writer();
    auto tx = Transaction::begin(*w);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(w->exec("UPDATE cat_assets SET rating = rating WHERE id = 1"));
    auto swept = sweep_orphans(*w);
    ASSERT_TRUE(swept) << swept.error().chain();
    EXPECT_EQ(swept->assets_removed, 1) << c.name;
  }
}

}  // namespace
}  // namespace quillmar::db::damage_test
