// The folder tree, the subfolders and the stats answer from the pool's answer cache: their
// answers must be, byte for byte, what the plain statements answer on the catalogue as it is
// now, before and after every kind of write, whoever writes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/catalog/folders.h"
#include "commands/catalog/stats.h"
#include "platform/process.h"
#include "support/catalog_fixture.h"

namespace quillmar::catalog {

using namespace quillmar::commands;
namespace {

using testing::hash_of;

// Every test compares two lists of texts: cached() asks through the commands and fresh() runs the
// plain statements. The lists are compared position by position, so both must ask the same
// questions in the same order. fill() must run first, because it sets vols, from which both lists
// take their volume ids.
class TotalsCacheTest : public testing::CatalogFixture {
 protected:
  // Folders with accents, "%" and "_", names that differ only in case, files at a volume's
  // root, an asset twice in one folder, assets without files, NULL columns, a volume without
  // a mount path and one whose mount is gone.
  void fill() {
    // The order matters: the SQL in the tests names volumes by the ids 1, 2 and 3, which it
    // expects the rows to get in this order.
    vols = {add_volume("CARD", dir().string()), add_volume("Sauvegarde", std::nullopt),
            add_volume("\xC3\x89t\xC3\xA9", "/gone")};
    // The literals are split before the "e" because a hex escape takes every hex digit that
    // follows: "\x9Fe" would be read as one escape that is too large for a char.
    const std::vector<std::string> folders = {"",
                                              "Fotos/Gr\xC3\xB6\xC3\x9F"
                                              "e/x",
                                              "Fotos/gr\xC3\xB6\xC3\x9F"
                                              "e",
                                              "\xC3\x89t\xC3\xA9 2019/Match/1",
                                              "100%/x",
                                              "100x/y",
                                              "a_b/c",
                                              "axb/c/d",
                                              "Photos",
                                              "photos/Team",
                                              "photos/team/u"};
    // Eleven folders and three volumes share no factor, so any 33 consecutive numbers would pair
    // each folder with each volume once. The 120 rounds cover all the pairs even with the skipped
    // assets.
    for (int i = 1; i <= 120; ++i) {
      int64_t a = add_asset(hash_of("t" + std::to_string(i)),
                            i % 4 ? std::optional<int64_t>(1600000000 + i) : std::nullopt,
                            i % 3 ? std::nullopt : std::optional<std::string>("[\"Ann\"]"));
      // The skip also passes over the derivative below, so asset 17 has neither a file nor a
      // thumb.
      if (i % 17 == 0) continue;  // an asset without files
      const auto& folder = folders[i % folders.size()];
      const std::string name = "IMG_" + std::to_string(i) + ".JPG";
      // A file at the root gets no leading slash: i = 11 gives "IMG_11.JPG", while i = 19 gives
      // "Photos/IMG_19.JPG".
      add_instance(a, vols[i % 3], folder.empty() ? name : folder + "/" + name, i * 1000);
      // Every fifth asset gets a second file in the same folder, with zero bytes. Counting files
      // and counting distinct assets therefore give different numbers for that folder.
      if (i % 5 == 0)
        add_instance(a, vols[i % 3], (folder.empty() ? "" : folder + "/") + "copy_" + name, 0);
      // Only odd assets get a thumb, and the sizes differ (41 bytes for asset 1, 43 for asset 3),
      // so a sum that misses a row or takes the wrong one shows.
      if (i % 2) add_derivative(a, "thumb", "/d/" + std::to_string(i) + "-t.jpg", 40 + i);
    }
  }

  // Several entries would go wrong if a parent were used as an unescaped LIKE pattern: "100%"
  // would also match "100x/y", and "a_b" would match "axb/c/d". "100_" and "nope" are no folders
  // at all, and the pair "photos" and "Photos" shows whether case is respected.
  const std::vector<std::string> parents = {"",
                                            "Fotos",
                                            "Fotos/Gr\xC3\xB6\xC3\x9F"
                                            "e",
                                            "\xC3\x89t\xC3\xA9 2019",
                                            "100%",
                                            "100_",
                                            "a_b",
                                            "axb",
                                            "photos",
                                            "Photos",
                                            "nope"};

  // Every answer through the command bodies (the cache's way), as text.
  std::vector<std::string> cached() {
    // The list holds folders, stats, then one answer for each volume and parent: 2 + 4 * 11 = 46
    // texts. Any change to this order must be made in fresh() too.
    std::vector<std::string> out;
    auto text = [&](Result<Json> r) {
      EXPECT_TRUE(r) << r.error().chain();
      // A failed call still adds an entry, so the later answers keep their positions and only the
      // failed one differs.
      out.push_back(r ? r->dump() : "");
    };
    text(call(cmd_catalog_folders, "catalog_folders", Json::object()));
    text(call(cmd_catalog_stats, "catalog_stats", Json::object()));
    for (int64_t v : volume_ids())
      for (const auto& p : parents)
        text(call(cmd_catalog_subfolders, "catalog_subfolders",
                  Json{{"volumeId", v}, {"parent", p}}));
    return out;
  }
  // The same answers afresh from the plain statements.
  std::vector<std::string> fresh() {
    // One reader serves all the statements below and is given up when the function returns, before
    // the caller goes on to its next write.
    auto r = pool().reader();
    std::vector<std::string> out = {catalog_folders(*r, QueryForm::Plain)->dump(),
                                    catalog_stats(*r)->dump()};
    // The volume loop is outside and the parent loop inside, as in cached().
    for (int64_t v : volume_ids())
      for (const auto& p : parents)
        out.push_back(catalog_subfolders(*r, v, p, QueryForm::Plain)->dump());
    return out;
  }
  // Adds 99, an id no volume has, so the answer for an unknown volume is compared as well.
  std::vector<int64_t> volume_ids() {
    std::vector<int64_t> out = vols;
    out.push_back(99);
    return out;
  }

  // Who makes a change: the pool's writer, a second connection, or the sqlite3 shell.
  enum class Writer { Own, OtherConnection, OtherProcess };
  // The SQL may hold several statements separated by semicolons; one of the shell's changes
  // inserts a file and deletes derivatives in a single write.
  struct Write {
    std::string sql;
    Writer by;
  };
  // A failed ASSERT here leaves only this function, not the calling test, whose loop goes on to
  // compare answers for a write that did not happen.
  void write(const Write& w) {
    // This must be the very file the pool has open. The sqlite3 shell would create a missing file
    // and then fail because the tables are not there.
    const std::string db_file = dir().string() + "/harrowick-local.db";
    if (w.by == Writer::Own) {
      exec(w.sql);
    } else if (w.by == Writer::OtherConnection) {
      // Opened for this one write and closed at the end of the branch, so no outside connection
      // stays open while the answers are compared.
      auto other = db::Connection::open(db_file, db::kWriterFlags);
      ASSERT_TRUE(other);
      ASSERT_TRUE(other->exec(w.sql)) << w.sql;
    } else {
      // Needs the sqlite3 program on the machine running the tests. The shell is a separate
      // process, so nothing held in this process's memory can tell the pool about the write.
      auto out = platform::run_process("sqlite3", {db_file, w.sql});
      ASSERT_TRUE(out && out->success()) << (out ? out->stderr_text : out.error().chain());
    }
  }

  // Stays as fill() left it. A volume that a test deletes or renumbers is still asked about under
  // its old id, while one added later shows only in the folders and stats answers.
  std::vector<int64_t> vols;
};

TEST_F(TotalsCacheTest, AnswersAsThePlainStatementsAfterEveryKindOfWrite) {
  fill();
  // Kept until the end of the test, where it proves that the writes changed something.
  const auto first = fresh();
  ASSERT_EQ(cached(), first);
  ASSERT_EQ(cached(), first);  // now from the cache
  size_t rows = 0;
  // Counts the answers that are not an empty array. With 46 answers at least 24 must hold
  // something; otherwise the comparisons would mostly set "[]" against "[]".
  for (const auto& answer : first) rows += answer != "[]";
  ASSERT_GT(rows, first.size() / 2) << "the parents must have children to compare";

  // The changes build on one another. Later rows must avoid what earlier ones removed: assets 5 to
  // 7 and volume 3 are gone by the time the outside writers insert files for assets 8 and 9 on
  // volumes 2 and 1.
  const std::vector<Write> changes = {
      {"INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename, bytes) VALUES "
       "(1, 1, 'Fotos/Gr\xC3\xB6\xC3\x9F"
       "e/neu/n.jpg', 'n.jpg', 5)",
       Writer::Own},
      {"UPDATE cat_file_instances SET rel_path = '100%/z/' || filename WHERE id = 3", Writer::Own},
      {"UPDATE cat_file_instances SET bytes = bytes + 1 WHERE rel_path LIKE 'photos/%'",
       Writer::Own},
      {"UPDATE cat_file_instances SET asset_id = 2 WHERE id = 4", Writer::Own},
      {"UPDATE cat_file_instances SET volume_id = 2 WHERE volume_id = 3 AND rel_path LIKE 'a%'",
       Writer::Own},
      {"DELETE FROM cat_file_instances WHERE rel_path LIKE 'axb/%'", Writer::Own},
      {"DELETE FROM cat_assets WHERE id IN (5, 6, 7)", Writer::Own},
      {"INSERT INTO cat_assets (content_hash) VALUES ('" + hash_of("new") + "')", Writer::Own},
      {"UPDATE cat_volumes SET mount_path = NULL WHERE id = 1", Writer::Own},
      {"UPDATE cat_volumes SET mount_path = '/media/elsewhere' WHERE id = 2", Writer::Own},
      {"INSERT INTO cat_derivatives (asset_id, kind, file_path, bytes) VALUES (2, 'preview', "
       "'/p', 400)",
       Writer::Own},
      {"UPDATE cat_derivatives SET bytes = bytes * 2 WHERE kind = 'thumb'", Writer::Own},
      {"DELETE FROM cat_derivatives WHERE asset_id = 1", Writer::Own},
      {"INSERT INTO cat_volumes (volume_uuid, label) VALUES ('fresh', 'Fresh')", Writer::Own},
      {"DELETE FROM cat_volumes WHERE id = 3", Writer::Own},
      {"INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename, bytes) VALUES "
       "(8, 2, 'a_b/c/other.jpg', 'other.jpg', 77)",
       Writer::OtherConnection},
      {"DELETE FROM cat_file_instances WHERE rel_path LIKE 'Photos/%'", Writer::OtherConnection},
      {"INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename, bytes) VALUES "
       "(9, 1, 'photos/TEAM/q/x.jpg', 'x.jpg', 3); DELETE FROM cat_derivatives WHERE asset_id = "
       "3",
       Writer::OtherProcess},
      {"UPDATE cat_file_instances SET rel_path = 'root.jpg' WHERE id = 10", Writer::OtherProcess},
  };
  // Each change is followed by two rounds of cached(): the first must notice the write although
  // older answers were stored, and the second must repeat the right answer once it has been asked
  // for.
  for (const auto& change : changes) {
    write(change);
    const auto now = fresh();
    EXPECT_EQ(cached(), now) << change.sql;
    EXPECT_EQ(cached(), now) << change.sql;
  }
  // Guards the loop above: had no write touched the answers, a cache that is never refreshed would
  // have passed every comparison.
  EXPECT_NE(fresh(), first);
}

// An UPDATE OR REPLACE that takes another row's unique key removes that row without its delete
// triggers; from a second connection or the shell, for each key of the four tables, the cached
// answers must follow.
TEST_F(TotalsCacheTest, AnswersAsThePlainStatementsAfterUpdatesThatReplaceRows) {
  // The replacements below need a row to collide with. Where the fill gives none, an INSERT by the
  // pool's own writer makes it first, such as a 'preview' beside an asset's 'thumb' that is then
  // renamed to 'thumb'.
  fill();
  // Besides checking the start, this asks for every answer once, so the first replacement meets a
  // cache that has already been used.
  ASSERT_EQ(cached(), fresh());
  // Each row chosen by a subquery, so the cases hold whatever ids the fill gave.
  const std::vector<Write> changes = {
      {"UPDATE OR REPLACE cat_file_instances SET id = (SELECT MAX(id) FROM cat_file_instances) "
       "WHERE id = (SELECT MIN(id) FROM cat_file_instances)",
       Writer::OtherProcess},
      {"UPDATE OR REPLACE cat_file_instances SET id = (SELECT MAX(id) FROM cat_file_instances) "
       "WHERE id = (SELECT MIN(id) FROM cat_file_instances)",
       Writer::OtherConnection},
      {"UPDATE OR REPLACE cat_file_instances SET rel_path = (SELECT b.rel_path FROM "
       "cat_file_instances b WHERE b.volume_id = cat_file_instances.volume_id AND b.id > "
       "cat_file_instances.id AND b.rel_path LIKE 'photos/%' ORDER BY b.id LIMIT 1) WHERE id = "
       "(SELECT MIN(a.id) FROM cat_file_instances a WHERE EXISTS (SELECT 1 FROM "
       "cat_file_instances b WHERE b.volume_id = a.volume_id AND b.id > a.id AND b.rel_path LIKE "
       "'photos/%'))",
       Writer::OtherProcess},
      // A copy of a file's path on another volume, then that file moved onto it.
      {"INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename, bytes) SELECT "
       "asset_id, 2, rel_path, filename, 9 FROM cat_file_instances WHERE volume_id = 1 ORDER BY "
       "id LIMIT 1",
       Writer::Own},
      {"UPDATE OR REPLACE cat_file_instances SET volume_id = 2 WHERE id = (SELECT MIN(id) FROM "
       "cat_file_instances WHERE volume_id = 1)",
       Writer::OtherConnection},
      {"UPDATE OR REPLACE cat_assets SET id = (SELECT MAX(id) FROM cat_assets) WHERE id = (SELECT "
       "MIN(id) FROM cat_assets)",
       Writer::OtherProcess},
      {"UPDATE OR REPLACE cat_assets SET content_hash = (SELECT content_hash FROM cat_assets ORDER "
       "BY id DESC LIMIT 1) WHERE id = (SELECT MIN(id) FROM cat_assets)",
       Writer::OtherConnection},
      {"UPDATE OR REPLACE cat_volumes SET id = 2 WHERE id = 1", Writer::OtherProcess},
      {"UPDATE OR REPLACE cat_volumes SET volume_uuid = (SELECT volume_uuid FROM cat_volumes "
       "WHERE id = 3) WHERE id = 2",
       Writer::OtherConnection},
      {"UPDATE OR REPLACE cat_derivatives SET id = (SELECT MAX(id) FROM cat_derivatives) WHERE id "
       "= (SELECT MIN(id) FROM cat_derivatives)",
       Writer::OtherProcess},
      {"UPDATE OR REPLACE cat_derivatives SET asset_id = (SELECT MAX(asset_id) FROM "
       "cat_derivatives) WHERE id = (SELECT MIN(id) FROM cat_derivatives)",
       Writer::OtherConnection},
      {"INSERT INTO cat_derivatives (asset_id, kind, file_path, bytes) SELECT asset_id, "
       "'preview', '/p', 1 FROM cat_derivatives WHERE kind = 'thumb' ORDER BY id LIMIT 1",
       Writer::Own},
      {"UPDATE OR REPLACE cat_derivatives SET kind = 'thumb' WHERE kind = 'preview'",
       Writer::OtherProcess},
  };
  for (const auto& change : changes) {
    // Taken anew for each change, because the changes add up and each one has to be judged against
    // the state just before it.
    const auto before = fresh();
    write(change);
    const auto now = fresh();
    // Stricter than the test above: each single change must alter a plain answer. Without this, a
    // replacement that hit no row would pass even with a stale cache.
    EXPECT_NE(now, before) << change.sql;
    EXPECT_EQ(cached(), now) << change.sql;
    EXPECT_EQ(cached(), now) << change.sql;
  }
}

}  // namespace
}  // namespace quillmar::catalog
