/*
 * Checks that the sweep working from a table of orphan candidates ends with the same result as
 * plain statements over the whole catalogue. For each case a second connection writes to a
 * prepared catalogue; then the file is copied, plain_sweep runs on the copy and watched_sweep on
 * the original, and their SweepOutcomes are compared. A second round follows more writes, so
 * candidates that the first sweep lost or left wrongly would show. A separate test reads query
 * plans to see that the statements do not scan the catalogue tables.
 */
#include "db/orphan_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db/pool.h"
#include "db/transaction.h"
#include "support/test_db.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;

// What a sweep did and what it left.
struct SweepOutcome {
  int64_t junk = 0;
  int64_t assets_removed = 0;
  // Paths of derivatives whose asset has no instance. Both sweeps sort them, since neither result
  // has a promised order.
  std::vector<std::string> files;
  std::string rows;
};

// Writes the ids left in the three tables as one text, with a bar after each table, as in "1 2 | 1
// 2 | 1 2 3 4 | ". Including the derivatives shows whether their rows went along with the assets.
// A failed query fails the test and leaves out its part together with the bar.
std::string rows_of(db::Connection& conn) {
  std::string out;
  for (const char* sql :
       {"SELECT id FROM cat_assets ORDER BY id", "SELECT id FROM cat_file_instances ORDER BY id",
        "SELECT id FROM cat_derivatives ORDER BY id"}) {
    auto ids = conn.query_all(sql, [](db::Statement& s) { return s.text(0); });
    EXPECT_TRUE(ids) << ids.error().chain();
    if (!ids) continue;
    for (auto& id : *ids) out += id + " ";
    out += "| ";
  }
  return out;
}

// The whole-catalogue statements, run as they read.
SweepOutcome plain_sweep(db::Connection& conn) {
  // The order of the three statements matters. Junk goes first, because an asset with nothing but
  // junk instances becomes an orphan only then. The file paths are read before the assets are
  // deleted, while rows that a cascade would take along can still be read.
  SweepOutcome out;
  // The underscore is escaped because LIKE takes a bare one for any character. So '._' and '.__x'
  // match, while '.x_' and '_.x' do not.
  out.junk =
      *conn.exec_params("DELETE FROM cat_file_instances WHERE filename LIKE '.\\_%' ESCAPE '\\'");
  // The query starts from the derivatives and not from the assets, so it also finds a derivative
  // whose asset row is missing, as in the case with asset 99.
  out.files = *conn.query_all(
      "SELECT d.file_path FROM cat_derivatives d WHERE NOT EXISTS (SELECT 1 FROM "
      "cat_file_instances i WHERE i.asset_id = d.asset_id)",
      [](db::Statement& s) { return s.text(0); });
  out.assets_removed = *conn.exec_params(
      "DELETE FROM cat_assets WHERE NOT EXISTS (SELECT 1 FROM cat_file_instances i WHERE "
      "i.asset_id = cat_assets.id)");
  std::sort(out.files.begin(), out.files.end());
  out.rows = rows_of(conn);
  return out;
}

SweepOutcome watched_sweep(db::Connection& conn) {
  SweepOutcome out;
  // Both steps share one transaction, with the junk delete first, so that an asset whose last
  // instance was junk is swept in the same run.
  auto tx = db::Transaction::begin(conn);
  EXPECT_TRUE(tx);
  auto junk = db::delete_junk_instances(conn);
  EXPECT_TRUE(junk) << junk.error().chain();
  auto swept = db::sweep_orphans(conn);
  EXPECT_TRUE(swept) << swept.error().chain();
  EXPECT_TRUE(tx->commit());
  // The failure is already recorded above; returning here keeps the code below from reading a
  // result that holds an error.
  if (!junk || !swept) return out;
  out.junk = *junk;
  out.assets_removed = swept->assets_removed;
  out.files = swept->derivative_files;
  std::sort(out.files.begin(), out.files.end());
  out.rows = rows_of(conn);
  return out;
}

// Two volumes; assets 1-8 with a thumb and a preview each. Asset 1 lies on both volumes,
// asset 2 has a JPEG beside its raw file, asset 8 only a junk companion besides its photo.
constexpr std::string_view kCatalogue = R"SQL(
INSERT INTO cat_volumes (id, volume_uuid, label) VALUES (1, 'u1', 'ONE'), (2, 'u2', 'TWO');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 8)
  INSERT INTO cat_assets (id, content_hash) SELECT i, 'hash' || i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 8)
  INSERT INTO cat_file_instances (id, asset_id, volume_id, rel_path, filename)
  SELECT i, i, 1 + i % 2, 'shoot/IMG_' || i || '.CR3', 'IMG_' || i || '.CR3' FROM n;
INSERT INTO cat_file_instances (id, asset_id, volume_id, rel_path, filename) VALUES
  (11, 1, 1, 'backup/IMG_1.CR3', 'IMG_1.CR3'), (12, 2, 1, 'shoot/IMG_2.JPG', 'IMG_2.JPG'),
  (13, 8, 1, 'shoot/._IMG_8.CR3', '._IMG_8.CR3');
INSERT INTO cat_derivatives (asset_id, kind, file_path)
  SELECT id, kind, '/d/' || id || '-' || kind || '.jpg' FROM cat_assets,
  (SELECT 'thumb' AS kind UNION ALL SELECT 'preview');
)SQL";

struct SweepCase {
  const char* name;
  const char* writes;  // by another writer, with its own foreign-key setting
};

// Instance i lies on volume 1 + i % 2, so volume 2 holds instances 1, 3, 5 and 7. Forgetting it
// with the cascade orphans assets 3, 5 and 7, while asset 1 keeps its backup, instance 11. SQLite
// fires no delete triggers for rows removed by REPLACE unless recursive_triggers is on: inserting
// asset 1's new instance over 'shoot/IMG_5.CR3' on volume 2 silently removes instance 5 and
// orphans asset 5. A conflict clause on the outer statement also overrides the ones inside the
// triggers it fires.
const SweepCase kCases[] = {
    {"nothing changed", ""},
    {"the only instance of an asset deleted", "DELETE FROM cat_file_instances WHERE id = 3"},
    {"one of two instances deleted", "DELETE FROM cat_file_instances WHERE id = 11"},
    {"every instance deleted", "DELETE FROM cat_file_instances"},
    {"a volume forgotten, cascading",
     "PRAGMA foreign_keys = ON; DELETE FROM cat_volumes WHERE id = 2"},
    {"a volume forgotten without the cascade", "DELETE FROM cat_volumes WHERE id = 2"},
    {"an instance moved to another asset",
     "UPDATE cat_file_instances SET asset_id = 5 WHERE id = 4"},
    {"an instance moved onto another's path, replacing it",
     "UPDATE OR REPLACE cat_file_instances SET volume_id = 1, rel_path = 'shoot/IMG_3.CR3' "
     "WHERE id = 5"},
    {"an instance's id moved onto another's, replacing it",
     "UPDATE OR REPLACE cat_file_instances SET id = 6 WHERE id = 7"},
    {"an instance inserted over another's path, replacing it",
     "INSERT OR REPLACE INTO cat_file_instances (asset_id, volume_id, rel_path, filename) VALUES "
     "(1, 2, 'shoot/IMG_5.CR3', 'IMG_5.CR3')"},
    {"an instance inserted over another's id, replacing it",
     "INSERT OR REPLACE INTO cat_file_instances (id, asset_id, volume_id, rel_path, filename) "
     "VALUES (4, 1, 2, 'elsewhere/x.CR3', 'x.CR3')"},
    {"an upsert moving a path to another asset",
     "INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename) VALUES (2, 1, "
     "'shoot/IMG_3.CR3', 'IMG_3.CR3') ON CONFLICT (volume_id, rel_path) DO UPDATE SET asset_id "
     "= excluded.asset_id"},
    {"an asset and its derivatives without an instance",
     "INSERT INTO cat_assets (id, content_hash) VALUES (20, 'new'); INSERT INTO cat_derivatives "
     "(asset_id, kind, file_path) VALUES (20, 'thumb', '/d/20-thumb.jpg')"},
    {"a derivative of an asset that is not there",
     "INSERT INTO cat_derivatives (asset_id, kind, file_path) VALUES (99, 'thumb', "
     "'/d/99-thumb.jpg')"},
    {"a derivative moved to an asset without an instance",
     "INSERT INTO cat_assets (id, content_hash) VALUES (21, 'bare'); UPDATE cat_derivatives SET "
     "asset_id = 21 WHERE asset_id = 4 AND kind = 'thumb'"},
    {"an asset's id changed", "UPDATE cat_assets SET id = 30 WHERE id = 6"},
    {"an asset's id moved onto another's, replacing it",
     "UPDATE OR REPLACE cat_assets SET id = 5 WHERE id = 6"},
    {"an asset replaced by content hash, cascading",
     "PRAGMA foreign_keys = ON; INSERT OR REPLACE INTO cat_assets (content_hash) VALUES "
     "('hash3')"},
    {"junk names of every shape on both volumes",
     "INSERT INTO cat_assets (id, content_hash) VALUES (40, 'j40'), (41, 'j41'), (42, 'j42'), "
     "(43, 'j43'), (44, 'j44'); INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, "
     "filename) VALUES (40, 2, 'a/._', '._'), (41, 2, 'a/.__x', '.__x'), (42, 1, 'a/.x_', '.x_'), "
     "(43, 2, 'a/_.x', '_.x'), (44, 1, 'a/.%x', '.%x'), (44, 2, 'b/._X.JPG', '._X.JPG'), (42, 2, "
     "'c/.\\_y', '.\\_y')"},
    {"statements the writer wraps in its own conflict policy",
     "INSERT OR ABORT INTO cat_assets (id, content_hash) VALUES (50, 'a50'); INSERT OR ROLLBACK "
     "INTO cat_derivatives (asset_id, kind, file_path) VALUES (50, 'thumb', '/d/50-thumb.jpg'); "
     "UPDATE OR FAIL cat_file_instances SET asset_id = 50 WHERE id = 11; DELETE FROM "
     "cat_file_instances WHERE id = 11"},
    {"the candidates' table dropped with its triggers",
     "DROP TABLE extra_cat_orphan_watch; DROP TRIGGER extra_cat_orphan_watch_instances_insert; "
     "DROP TRIGGER extra_cat_orphan_watch_instances_update; DROP TRIGGER "
     "extra_cat_orphan_watch_instances_delete; DROP TRIGGER extra_cat_orphan_watch_assets_insert; "
     "DROP TRIGGER extra_cat_orphan_watch_assets_update; DROP TRIGGER "
     "extra_cat_orphan_watch_derivatives_insert; DROP TRIGGER "
     "extra_cat_orphan_watch_derivatives_update; DELETE FROM cat_file_instances WHERE id = 3"},
    {"one of its triggers dropped",
     "DROP TRIGGER extra_cat_orphan_watch_instances_delete; DELETE FROM cat_file_instances WHERE "
     "id = 3"},
};

// Writes after the first sweep, so the second sweep shows what the first left behind.
constexpr std::string_view kLaterWrites =
    "DELETE FROM cat_file_instances WHERE id IN (1, 12); INSERT INTO cat_assets (id, "
    "content_hash) VALUES (60, 'late'); UPDATE cat_file_instances SET asset_id = 60 WHERE id = 8";

class OrphanWatchTest : public ::testing::TestWithParam<SweepCase> {};

TEST_P(OrphanWatchTest, SweepEqualsTheWholeCatalogueStatements) {
  TestDb db;
  const fs::path copy = db.dir().path() / "plain.db";
  {
    auto w = db.pool().writer();
    ASSERT_TRUE(w->exec(kCatalogue));
    watched_sweep(*w);  // as a finished run leaves it
  }
  // This connection stays open for both rounds. Foreign keys are off on it unless the case's own
  // text turns them on, and then they stay on for the later writes too.
  auto other = db::Connection::open(db.file(), db::kWriterFlags, db::kBusyTimeoutMs);
  ASSERT_TRUE(other) << other.error().chain();
  auto wrote = other->exec(GetParam().writes);
  ASSERT_TRUE(wrote) << wrote.error().chain();

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto w = db.pool().writer();
    // The first round sweeps the file as the writes left it (by the whole statements when
    // they broke the candidates' table); the second after the table is made whole, as an open
    // does.
    if (round == 1) {
      ASSERT_TRUE(db::create_orphan_watch(*w));
    }
    // VACUUM INTO refuses a target file that already has content, so the copy of the first round
    // must go before the second. The copy is taken before either sweep, so both start from the
    // same rows.
    fs::remove(copy);
    ASSERT_TRUE(w->exec_params("VACUUM INTO ?1", copy.string()));
    auto plain_conn = db::Connection::open(copy, db::kWriterFlags, db::kBusyTimeoutMs);
    ASSERT_TRUE(plain_conn);
    // The setting belongs to a connection and is not stored in the file. The pool's writer has it
    // on, so the copy needs it as well for deletes to cascade alike on both sides.
    ASSERT_TRUE(plain_conn->exec("PRAGMA foreign_keys = ON"));
    SweepOutcome plain = plain_sweep(*plain_conn);
    SweepOutcome ours = watched_sweep(*w);
    EXPECT_EQ(ours.junk, plain.junk);
    EXPECT_EQ(ours.assets_removed, plain.assets_removed);
    EXPECT_EQ(ours.files, plain.files);
    EXPECT_EQ(ours.rows, plain.rows);
    if (round == 0) {
      // Take the case that deleted instance 11. Its first round orphans nothing, as asset 1 still
      // has instance 1. These writes then delete instance 1 and move instance 8 to asset 60, so
      // the second round removes assets 1 and 8 with their four derivative files.
      auto later = other->exec(kLaterWrites);
      ASSERT_TRUE(later) << later.error().chain();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Writes, OrphanWatchTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SweepCase>& info) {
                           // GoogleTest allows only letters, digits and underscores here, so every
                           // other character becomes an underscore: "an asset's id changed" gives
                           // an_asset_s_id_changed. Test names must be unique, so two cases may
                           // not differ in punctuation alone.
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

// The sweep reads the candidates, not the catalogue.
TEST(OrphanWatch, SweepAndJunkDeleteReadByIndex) {
  TestDb db;
  auto w = db.pool().writer();
  for (const char* sql :
       {"DELETE FROM cat_file_instances WHERE filename LIKE '.\\_%' ESCAPE '\\'",
        "SELECT d.file_path FROM extra_cat_orphan_watch w CROSS JOIN cat_derivatives d ON "
        "d.asset_id = w.asset_id WHERE NOT EXISTS (SELECT 1 FROM cat_file_instances i WHERE "
        "i.asset_id = d.asset_id)",
        "DELETE FROM cat_assets WHERE id IN (SELECT asset_id FROM extra_cat_orphan_watch) AND "
        "NOT EXISTS (SELECT 1 FROM cat_file_instances i WHERE i.asset_id = cat_assets.id)"}) {
    // EXPLAIN QUERY PLAN plans a statement without running it, and column 3 is the readable text
    // of each step. The texts planned are the ones written out here, so they have to be kept in
    // step with the sweep's own.
    auto lines = w->query_all(std::string("EXPLAIN QUERY PLAN ") + sql,
                              [](db::Statement& s) { return s.text(3); });
    ASSERT_TRUE(lines) << lines.error().chain();
    std::string plan;
    for (auto& line : *lines) plan += line + "\n";
    // The line break is part of the pattern: it matches a scan of the bare table, but not one that
    // goes on with USING INDEX. Scanning the candidates' table, alias w, is allowed.
    for (const char* table : {"SCAN cat_file_instances\n", "SCAN cat_assets\n", "SCAN d\n"})
      EXPECT_EQ(plan.find(table), std::string::npos) << sql << "\n" << plan;
  }
}

}  // namespace
}  // namespace quillmar::testing
