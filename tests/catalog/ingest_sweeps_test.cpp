/*
 * Checks what an ingest run sweeps away by comparing it with plain SQL deletes over the whole
 * catalogue. The parameterised test ingests two folders, lets a second connection change rows,
 * copies the database, runs the plain deletes on the copy and then ingests one folder on the real
 * file. Counts, rows and files on disk must then agree, apart from the one photo that run adds.
 * The copy has to be made after the outside writes and before the second run, or the two sides
 * would start from different data. A last test checks which known instances a run counts as lying
 * under its root.
 */
#include <algorithm>
#include <set>

#include "catalog_test_support.h"
#include "db/pool.h"
#include "support/photo_fixtures.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;

// A failed query is recorded as a test failure and gives an empty set, so the caller carries on.
// Being a set, the result ignores row order and merges equal values.
std::set<std::string> text_set(db::Connection& conn, const std::string& sql) {
  auto rows = conn.query_all(sql, [](db::Statement& s) { return s.text(0); });
  EXPECT_TRUE(rows) << sql << ": " << rows.error().chain();
  return rows ? std::set<std::string>(rows->begin(), rows->end()) : std::set<std::string>();
}

// What the catalogue holds, by content rather than by id.
struct CatalogueContent {
  std::set<std::string> assets, instances, derivatives;
};

// Asset ids are left out, but an instance is keyed by volume id and path, as in "7:DCIM/a.jpg", so
// a row that changed volume counts as different.
CatalogueContent content_of(db::Connection& conn) {
  return {text_set(conn, "SELECT content_hash FROM cat_assets"),
          text_set(conn, "SELECT volume_id || ':' || rel_path FROM cat_file_instances"),
          text_set(conn, "SELECT file_path FROM cat_derivatives")};
}

// Writes by another writer, on the catalogue of "in" and "out" (outside the ingested root),
// before a run over "in" that finds one new photo there.
struct OutsideCase {
  const char* name;
  const char* writes;
};

// Each batch is SQL run after "in" and "out" are catalogued. In the junk case out_2's only
// instance becomes "._out_2.jpg", so deleting junk names orphans its asset, while out_3 gains a
// junk row but keeps its real one and must survive. In the REPLACE case out_3's row takes out_0's
// path, so SQLite deletes out_0's row to keep the place unique and out_0's asset is orphaned
// without any DELETE statement.
const OutsideCase kOutsideCases[] = {
    {"nothing outside", ""},
    {"an orphan outside the root", "DELETE FROM cat_file_instances WHERE filename = 'out_1.jpg'"},
    {"orphans on another volume and a volume forgotten",
     "PRAGMA foreign_keys = ON; INSERT INTO cat_volumes (id, volume_uuid, label) VALUES (7, "
     "'card', 'CARD'); UPDATE cat_file_instances SET volume_id = 7 WHERE filename IN "
     "('out_2.jpg', 'out_3.jpg'); DELETE FROM cat_volumes WHERE id = 7"},
    {"a junk companion that was an asset's only instance",
     "INSERT INTO cat_volumes (id, volume_uuid, label) VALUES (8, 'card2', 'CARD2'); UPDATE "
     "cat_file_instances SET volume_id = 8, filename = '._out_2.jpg', rel_path = "
     "'DCIM/._out_2.jpg' WHERE filename = 'out_2.jpg'; INSERT INTO cat_file_instances "
     "(asset_id, volume_id, rel_path, filename) SELECT asset_id, 8, 'DCIM/._x.jpg', '._x.jpg' "
     "FROM cat_file_instances WHERE filename = 'out_3.jpg'"},
    {"an asset without instances and a derivative of no asset",
     "INSERT INTO cat_assets (content_hash) VALUES ('made by hand'); INSERT INTO "
     "cat_derivatives (asset_id, kind, file_path) VALUES (9999, 'thumb', "
     "'/nonexistent/9999-t.jpg')"},
    {"an instance replaced by another writer's REPLACE",
     "UPDATE OR REPLACE cat_file_instances SET rel_path = (SELECT rel_path FROM "
     "cat_file_instances WHERE filename = 'out_0.jpg') WHERE filename = 'out_3.jpg'"},
};

class IngestSweepsTest : public CatalogTest, public ::testing::WithParamInterface<OutsideCase> {
 protected:
  // Widths run from 64 to 67 and from 80 to 83, so no two photos share their content and each
  // becomes an asset of its own.
  void make_photos() {
    for (int i = 0; i < 4; ++i) {
      write_test_photo(photos / "in" / ("in_" + std::to_string(i) + ".jpg"), 64 + i, 48);
      write_test_photo(photos / "out" / ("out_" + std::to_string(i) + ".jpg"), 80 + i, 60);
    }
  }
};

TEST_P(IngestSweepsTest, CountsAndFilesEqualTheWholeCatalogueStatements) {
  make_photos();
  ingest(photos.path());
  // Written after the first ingest, so only the second run can find it as new.
  write_test_photo(photos / "in" / "in_new.jpg", 99, 66);

  auto other = db::Connection::open(db.file(), db::kWriterFlags, db::kBusyTimeoutMs);
  ASSERT_TRUE(other) << other.error().chain();
  ASSERT_TRUE(other->exec(GetParam().writes));

  // The whole-catalogue statements on a copy of the file as the run finds it.
  const fs::path copy = db.dir().path() / "plain.db";
  {
    // VACUUM INTO writes a consistent copy into a new file. The inner scope ends this use of the
    // writer before the second ingest.
    auto w = db.pool().writer();
    ASSERT_TRUE(w->exec_params("VACUUM INTO ?1", copy.string()));
  }
  auto plain = db::Connection::open(copy, db::kWriterFlags, db::kBusyTimeoutMs);
  ASSERT_TRUE(plain);
  // Foreign key enforcement belongs to a connection, not to the file, so it is set here before the
  // deletes that may have to cascade.
  ASSERT_TRUE(plain->exec("PRAGMA foreign_keys = ON"));
  ASSERT_TRUE(
      plain->exec_params("DELETE FROM cat_file_instances WHERE filename LIKE '.\\_%' ESCAPE '\\'"));
  // Junk instances had to go first, since losing one can orphan an asset. The paths are read
  // before the assets are deleted, because a cascade could take the derivative rows with them. The
  // row for asset 9999 matches too, as it has no instance.
  auto orphan_files =
      text_set(*plain,
               "SELECT d.file_path FROM cat_derivatives d WHERE NOT EXISTS (SELECT 1 FROM "
               "cat_file_instances i WHERE i.asset_id = d.asset_id)");
  auto orphans = plain->exec_params(
      "DELETE FROM cat_assets WHERE NOT EXISTS (SELECT 1 FROM cat_file_instances i WHERE "
      "i.asset_id = cat_assets.id)");
  ASSERT_TRUE(orphans);
  const CatalogueContent expected = content_of(*plain);

  // "in" now holds five photos: four known ones that are skipped and in_new.jpg. The orphan count
  // must match the plain delete although the orphans lie outside this root.
  Json r = ingest(photos / "in");
  EXPECT_EQ(r["new_assets"], 1);
  EXPECT_EQ(r["existing_assets"], 0);
  EXPECT_EQ(r["skipped_unchanged"], 4);
  EXPECT_EQ(r["orphans_removed"], *orphans);

  auto w = db.pool().writer();
  CatalogueContent ours = content_of(*w);
  // The run's own new photo is all that the plain statements' catalogue lacks.
  auto new_hash = text_set(*w,
                           "SELECT a.content_hash FROM cat_assets a JOIN cat_file_instances i ON "
                           "i.asset_id = a.id WHERE i.filename = 'in_new.jpg'");
  ASSERT_EQ(new_hash.size(), 1u);
  // An erase count of 1 shows that the new asset was stored and lets the remaining sets be
  // compared as equals.
  EXPECT_EQ(ours.assets.erase(*new_hash.begin()), 1u);
  EXPECT_EQ(ours.assets, expected.assets);
  std::erase_if(ours.instances, [](const std::string& s) { return s.ends_with("/in_new.jpg"); });
  EXPECT_EQ(ours.instances, expected.instances);
  // Derivative file names contain the asset's hash, so this drops all files made for the new
  // photo.
  std::erase_if(ours.derivatives,
                [&](const std::string& s) { return s.find(*new_hash.begin()) != s.npos; });
  EXPECT_EQ(ours.derivatives, expected.derivatives);
  for (const auto& f : orphan_files) EXPECT_FALSE(fs::exists(f)) << f;
  // A derivative row of an asset that is gone stays, and is listed again by every sweep.
  for (const auto& f : expected.derivatives) {
    // The guard passes over rows whose file was due for removal, such as the hand-made one for
    // asset 9999, which remains in the table without a file.
    if (!orphan_files.count(f)) {
      EXPECT_TRUE(fs::exists(f)) << f;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(OtherWriters, IngestSweepsTest, ::testing::ValuesIn(kOutsideCases),
                         [](const ::testing::TestParamInfo<OutsideCase>& info) {
                           // Test names may hold only letters, digits and underscores, so "nothing
                           // outside" becomes "nothing_outside".
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

// A run over a folder finds the folder's own known instances, however the root is written,
// and its siblings whose names begin with its own do not count for it.
TEST_F(CatalogTest, ARunOverAFolderSkipsItsUnchangedPhotosWhateverTheRootsSpelling) {
  // The width grows across all folders, 60 to 67, so the eight photos are eight assets.
  int width = 60;
  for (const char* folder : {"in", "in2", "in-b", "in.x"})
    for (int i = 0; i < 2; ++i)
      write_test_photo(photos / folder / ("p" + std::to_string(i) + ".jpg"), width++, 40);
  EXPECT_EQ(ingest(photos.path())["new_assets"], 8);
  // The sibling names fall on both sides of "in/" in byte order: '-' and '.' sort before '/', '2'
  // after it. A bare prefix match on "in" would take in all eight photos instead of two.
  for (const std::string& root : {(photos / "in").string(), (photos / "in").string() + "/",
                                  (photos / "in2").string(), (photos / "in.x").string()}) {
    Json r = ingest(root);
    EXPECT_EQ(r["groups"], 2) << root;
    EXPECT_EQ(r["skipped_unchanged"], 2) << root;
    EXPECT_EQ(r["instances_written"], 0) << root;
  }
  // A changed size in the folder is still seen.
  write_test_photo(photos / "in" / "p0.jpg", 120, 90);
  Json r = ingest(photos / "in");
  // p1.jpg is unchanged. p0.jpg becomes a new asset, and its old asset loses its only instance and
  // is swept.
  EXPECT_EQ(r["skipped_unchanged"], 1);
  EXPECT_EQ(r["new_assets"], 1);
  EXPECT_EQ(r["orphans_removed"], 1);
}

}  // namespace
}  // namespace quillmar::testing
