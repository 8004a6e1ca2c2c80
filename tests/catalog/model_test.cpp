/*
 * Tests the catalogue's row functions directly, without running an ingest, together with its small
 * path, error, worker count and task slot helpers. The database tests insert rows through one
 * writer connection and read them back through the same one. Lookups return a result that may hold
 * an optional: the outer level tells of a database error, the inner one of a missing row.
 */
#include "catalog/model.h"

#include <gtest/gtest.h>

#include "catalog/task_state.h"
#include "catalog_test_support.h"

namespace quillmar::testing {
namespace {

using namespace quillmar::catalog;

class ModelTest : public CatalogTest {
 protected:
  // Takes the writer for itself and gives it back on return, so the tests call it before taking
  // their own. The new id is read from the connection that made the insert.
  int64_t volume(const std::string& uuid, const std::string& label,
                 std::optional<std::string> mount) {
    auto w = db.pool().writer();
    EXPECT_TRUE(w->exec_params(
        "INSERT INTO cat_volumes (volume_uuid, label, mount_path) VALUES (?1, ?2, ?3)", uuid, label,
        mount));
    return w->last_insert_rowid();
  }
};

TEST_F(ModelTest, AssetsByHashAndInstancesByPlace) {
  int64_t vol = volume("u1", "CARD", "/");
  auto w = db.pool().writer();
  auto none = find_asset_by_hash(*w, "ab");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto id = insert_asset(*w, "ab", 1714557600);
  ASSERT_TRUE(id);
  // A hash belongs to one asset, so a second insert is an error and not an update. Callers have to
  // look the hash up first.
  auto again = insert_asset(*w, "ab", std::nullopt);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().outermost().find("UNIQUE"), std::string::npos);
  auto found = find_asset_by_hash(*w, "ab");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->id, *id);
  EXPECT_EQ((*found)->capture_at, 1714557600);
  EXPECT_FALSE((*found)->width);
  EXPECT_EQ((*found)->rating, 0);

  // One place holds one instance; writing it again moves it and marks it verified.
  auto other = *insert_asset(*w, "cd", std::nullopt);
  ASSERT_TRUE(upsert_file_instance(*w, *id, vol, "DCIM/IMG_1.JPG", "IMG_1.JPG", 10, "original"));
  // Same volume and path, so the existing row changes its asset, size and role. The file name
  // stays as first written, which is why "renamed.jpg" is not found below.
  ASSERT_TRUE(upsert_file_instance(*w, other, vol, "DCIM/IMG_1.JPG", "renamed.jpg", 20, "jpeg"));
  auto rows = list_asset_instances(*w, other);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].filename, "IMG_1.JPG");
  EXPECT_EQ((*rows)[0].bytes, 20);
  EXPECT_EQ((*rows)[0].role, "jpeg");
  EXPECT_TRUE((*rows)[0].verified_at);
  EXPECT_TRUE(list_asset_instances(*w, *id)->empty());

  ASSERT_TRUE(upsert_derivative(*w, other, "thumb", "/x/t.jpg", 5, 512, 80));
  // An asset has one row for each kind, so the second path replaces the first.
  ASSERT_TRUE(upsert_derivative(*w, other, "thumb", "/x/t2.jpg", 6, 512, 80));
  EXPECT_EQ(**derivative_path(*w, other, "thumb"), "/x/t2.jpg");
  EXPECT_FALSE(*derivative_path(*w, other, "preview"));
  EXPECT_EQ(to_json(**find_asset_by_hash(*w, "cd")).begin().key(), "id");
}

TEST_F(ModelTest, VolumesListByLabelWithTheirOnlineState) {
  volume("u1", "card", photos.path().string());
  volume("u2", "CARD", std::nullopt);
  write_file(photos / "file", "x");
  volume("u3", "Plain file", (photos / "file").string());
  volume("u4", "Gone", (photos / "gone").string());
  auto w = db.pool().writer();
  auto vols = list_catalog_volumes(*w);
  ASSERT_TRUE(vols);
  std::vector<std::pair<std::string, bool>> got;
  for (auto& v : *vols) got.push_back({v.label, v.is_online});
  // Labels sort by byte, capitals before small letters, so "card" comes last. A volume is online
  // if its mount path exists, even as a plain file, and offline without a path.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{
                     {"CARD", false}, {"Gone", false}, {"Plain file", true}, {"card", true}}));
  Json j = to_json((*vols)[0]);
  // Volume u2 was inserted second, hence id 2. The 40 characters end just after CARD and fix the
  // order of the first keys.
  EXPECT_EQ(j.dump().substr(0, 40), R"({"id":2,"volume_uuid":"u2","label":"CARD)");
  EXPECT_TRUE(j["mount_path"].is_null());
}

TEST(CatalogModel, PathsContextsAndTaskState) {
  // The parts are joined by exactly one slash, whether or not the mount path ends in one.
  EXPECT_EQ(instance_absolute_path("/Volumes/CARD/", "DCIM/IMG_0001.JPG"),
            "/Volumes/CARD/DCIM/IMG_0001.JPG");
  EXPECT_EQ(instance_absolute_path("/", "home/a.jpg"), "/home/a.jpg");
  EXPECT_EQ(instance_absolute_path("/media/x", "a.jpg"), "/media/x/a.jpg");
  EXPECT_EQ(with_volume_context(7, Error("Query returned no rows")).outermost(),
            "volume 7: Query returned no rows");
  // Only the outermost message is carried into the new text, so "inner" does not appear.
  EXPECT_EQ(with_asset_context(3, Error("inner").context("outer")).outermost(), "asset 3: outer");
  // An empty list becomes no value and not the text "[]".
  EXPECT_EQ(string_list_column({}), std::nullopt);
  EXPECT_EQ(string_list_column({"a b", "\"q\""}), R"(["a b","\"q\""])");

  // These values fit two fewer workers than processors, kept between 2 and 8: 6 gives 4 and 16
  // gives 8. Zero, which the standard library reports for an unknown count, gives 4.
  const std::pair<unsigned, unsigned> counts[] = {{0, 4}, {1, 2},  {2, 2}, {4, 2},
                                                  {6, 4}, {10, 8}, {16, 8}};
  for (auto [cpus, workers] : counts) EXPECT_EQ(catalog_worker_count_for(cpus), workers) << cpus;

  auto first = CatalogTaskSlot::try_take();
  ASSERT_TRUE(first);
  // Refused while the first slot is alive. Moving it hands over the ownership, so the end of the
  // block below frees the slot and the last attempt succeeds.
  EXPECT_FALSE(CatalogTaskSlot::try_take());
  { auto moved = std::move(first); }
  EXPECT_TRUE(CatalogTaskSlot::try_take());
}

}  // namespace
}  // namespace quillmar::testing
