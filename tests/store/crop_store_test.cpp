/*
 * Tests stored photo crops against a fresh database: writing, replacing, reading and clearing by
 * file path, looking up many paths at once, and decoding a crop from JSON. Crop values are
 * single-precision floats that SQLite keeps as doubles, so the tests follow a value through both
 * forms and back to its short decimal text.
 */
#include <gtest/gtest.h>

#include "core/json_float.h"
#include "store/crops.h"
#include "support/test_db.h"

namespace quillmar::store {
namespace {

TEST(CropStore, StoresSinglePrecisionValuesAndAnswersThemShortest) {
  testing::TestDb db;
  auto conn = db.pool().writer();
  ASSERT_TRUE(set_crop(*conn, "/a/IMG.jpg", {0.1f, 0, 0, 1, 80}));
  // The second write for the same path replaces the first, so the count below is 1 and crop_y is
  // 0.25.
  ASSERT_TRUE(set_crop(*conn, "/a/IMG.jpg", {0.1f, 0.25f, 0, 1, 80}));
  auto stored = conn->query_one("SELECT crop_x, COUNT(*) FROM photo_crops", [](db::Statement& st) {
    return std::pair(st.dbl(0), st.int64(1));
  });
  ASSERT_TRUE(stored);
  // The column holds the float widened to a double, about 0.10000000149, not the double 0.1. The
  // JSON below still says 0.1, the shortest text that gives the same float.
  EXPECT_EQ(stored->first, static_cast<double>(0.1f));
  EXPECT_EQ(stored->second, 1);
  auto row = get_crop(*conn, "/a/IMG.jpg");
  // The outer test is for a failed query, the inner one for a path without a crop.
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(
      photo_crop_json(**row).dump(),
      R"({"file_path":"/a/IMG.jpg","crop_x":0.1,"crop_y":0.25,"crop_w":0.0,"crop_h":1.0,"rotation_deg":80.0})");
  EXPECT_FALSE(*get_crop(*conn, "/a/img.jpg"));  // another key
  // JSON has no infinity, so such a value becomes null.
  EXPECT_EQ(json_f32_shortest_digits_or_null(std::numeric_limits<float>::infinity()), nullptr);
  ASSERT_TRUE(clear_crop(*conn, "/a/IMG.jpg"));
  // Clearing a path that has no crop left still succeeds.
  ASSERT_TRUE(clear_crop(*conn, "/a/IMG.jpg"));
  EXPECT_FALSE(load_crops(*conn, "/a/IMG.jpg"));
}

TEST(CropStore, BatchesLookUpInChunks) {
  testing::TestDb db;
  auto conn = db.pool().writer();
  std::vector<std::string> paths;
  for (int i = 0; i < 1201; ++i) paths.push_back("/p/" + std::to_string(i) + ".jpg");
  // The indexes lie on both sides of 500 and at 1,000 and the end, so with chunks of 500 a path
  // lost at a boundary would be missed here.
  for (int i : {0, 499, 500, 1000, 1200}) ASSERT_TRUE(set_crop(*conn, paths[i], {}));
  paths.push_back(paths[0]);  // twice: one entry
  auto rows = get_crops(*conn, paths);
  ASSERT_TRUE(rows);
  std::set<std::string> found;
  for (auto& r : *rows) found.insert(r.file_path);
  EXPECT_EQ(found,
            (std::set<std::string>{paths[0], paths[499], paths[500], paths[1000], paths[1200]}));
}

TEST(CropInputDecode, ObjectOrArrayOfFiveNumbers) {
  auto obj = decode_json<CropInput>(Json::parse(
      R"({"crop_x":0.5,"crop_y":0,"crop_w":1,"crop_h":1,"rotation_deg":-3,"extra":true})"));
  ASSERT_TRUE(obj);
  // 0.5 and -3 are exact in binary, so plain equality works. The unknown "extra" key is ignored.
  EXPECT_EQ(obj->crop_x, 0.5f);
  EXPECT_EQ(obj->rotation_deg, -3.0f);
  EXPECT_TRUE(decode_json<CropInput>(Json::parse("[0,0,1,1,0]")));
  // A missing key, a null, a number in quotes, an array of four or six, and a bare number are
  // refused; nothing is filled in with a default.
  for (const char* bad : {R"({"crop_x":0,"crop_y":0,"crop_w":1,"crop_h":1})",
                          R"({"crop_x":null,"crop_y":0,"crop_w":1,"crop_h":1,"rotation_deg":0})",
                          R"({"crop_x":"0","crop_y":0,"crop_w":1,"crop_h":1,"rotation_deg":0})",
                          "[0,0,1,1]", "[0,0,1,1,0,0]", "3"})
    EXPECT_FALSE(decode_json<CropInput>(Json::parse(bad))) << bad;
}

}  // namespace
}  // namespace quillmar::store
