/*
 * Runs the catalog_list command through its JSON arguments on a small hand-made catalogue and
 * checks which assets come back, in what order and with which fields. SetUp builds volumes and
 * assets whose names, labels and dates are chosen to be confused easily, and the tests refer to
 * them by the ids it stores. Most calls build their filter with page, and ids reduces an answer to
 * its asset ids so that a whole case fits on one line. Other tests check full rows, the exact
 * refusal texts and an emptied catalogue.
 */
#include "commands/catalog/list.h"

#include <gtest/gtest.h>

#include "support/catalog_fixture.h"

namespace quillmar::catalog {

using namespace quillmar::commands;
namespace {

using testing::hash_of;

class CatalogListTest : public testing::CatalogFixture {
 protected:
  // The expected orders rest on these capture times: a1 at 300 down to a8 at 30, with a4 and a5
  // undated. Two volumes share the label "card", and neither is online: one has no path and the
  // other a path that does not exist.
  void SetUp() override {
    card = add_volume("CARD", dir().string());  // online
    card2 = add_volume("card", std::nullopt);   // offline
    card3 = add_volume("card", "/nonexistent/quillmar-test-volume");

    a1 = add_asset(hash_of("a1"), 300, R"(["Ann"])");
    add_instance(a1, card, "2024/IMG_0001.JPG", 10, "jpeg");
    add_instance(a1, card, "2024/IMG_0001.CR2", 20, "raw");
    add_derivative(a1, "thumb", "/d/a1-t.jpg");
    add_derivative(a1, "preview", "/d/a1-p.jpg");
    a2 = add_asset(hash_of("a2"), 200);
    add_instance(a2, card, "2024-05/beach.jpg");
    add_instance(a2, card2, "2024-05/beach.jpg");
    a3 = add_asset(hash_of("a3"), 100);
    add_instance(a3, card, "2024");  // a file named like the folder, at the root
    a4 = add_asset(hash_of("a4"), std::nullopt, std::nullopt, R"(["team_a"])");
    add_instance(a4, card, "root.jpg");
    a5 = add_asset(hash_of("a5"));
    add_instance(a5, card2, "Photos/x.jpg");
    add_instance(a5, card3, "photos/y.jpg");
    a6 = add_asset(hash_of("a6"), 50);
    add_instance(a6, card, "a_b/z.jpg");
    a7 = add_asset(hash_of("a7"), 40);
    add_instance(a7, card, "axb/w.jpg");
    a8 = add_asset(hash_of("a8"), 30);  // no instance
  }

  std::vector<int64_t> ids(const Json& filter) {
    auto r = call(commands::cmd_catalog_list, "catalog_list", Json{{"filter", filter}});
    // A failed call is recorded here and gives an empty list. A case that expects no rows
    // therefore still fails its test, although the lists are equal.
    EXPECT_TRUE(r) << r.error().chain();
    std::vector<int64_t> out;
    if (r)
      for (const auto& row : *r) out.push_back(row["asset_id"].get<int64_t>());
    return out;
  }

  int64_t card = 0, card2 = 0, card3 = 0;
  int64_t a1 = 0, a2 = 0, a3 = 0, a4 = 0, a5 = 0, a6 = 0, a7 = 0, a8 = 0;
};

Json page(Json extra, int64_t limit = 50, int64_t offset = 0) {
  Json f = Json::object();
  for (auto it = extra.begin(); it != extra.end(); ++it) f[it.key()] = it.value();
  // The limit and offset are written last, so they replace any that extra carries.
  f["limit"] = limit;
  f["offset"] = offset;
  return f;
}

TEST_F(CatalogListTest, FilterCases) {
  struct Case {
    const char* name;
    Json filter;
    std::vector<int64_t> expected;
  };
  // Dated assets run from 300 down to 30, then the undated ones by falling id, so a5 comes before
  // a4. a8 belongs here although it has no file.
  const std::vector<int64_t> all = {a1, a2, a3, a6, a7, a8, a5, a4};
  // In text, "_" and "%" are wildcards: "_each" finds beach, and "%" finds all but a8, which has
  // no instance to match. In a folder they are literal, so "a_b" leaves out axb. The case with two
  // volumes is empty because only a1 lies in 2024 on card, and a1 has no copy on card2. Offset 7
  // of eight rows leaves a4 alone. The array form gives text, volume, folder volume, folder, limit
  // and offset in that order.
  const std::vector<Case> cases = {
      {"no filter: dated newest first, then undated by id desc", page(Json::object()), all},
      {"name, any case", page({{"text", "img"}}), {a1}},
      {"white space only is no text", page({{"text", " \t\u3000"}}), all},
      {"percent matches every asset with an instance",
       page({{"text", "%"}}),
       {a1, a2, a3, a6, a7, a5, a4}},
      {"underscore matches one character", page({{"text", "_each"}}), {a2}},
      {"people", page({{"text", "ANN"}}), {a1}},
      {"keywords", page({{"text", "team_a"}}), {a4}},
      {"trimmed text", page({{"text", "  beach  "}}), {a2}},
      {"volume", page({{"volume_id", card2}}), {a2, a5}},
      {"unknown volume", page({{"volume_id", 999}}), {}},
      {"folder 2024 is not 2024-05 nor a root file 2024",
       page({{"folder_volume_id", card}, {"folder", "2024"}}),
       {a1}},
      {"folder 2024-05", page({{"folder_volume_id", card}, {"folder", "2024-05"}}), {a2}},
      {"root files only", page({{"folder_volume_id", card}, {"folder", ""}}), {a3, a4}},
      {"underscore in a folder is literal",
       page({{"folder_volume_id", card}, {"folder", "a_b"}}),
       {a6}},
      {"folder case matters", page({{"folder_volume_id", card2}, {"folder", "photos"}}), {}},
      {"folder exact case", page({{"folder_volume_id", card2}, {"folder", "Photos"}}), {a5}},
      {"folder with trailing slash matches nothing",
       page({{"folder_volume_id", card}, {"folder", "2024/"}}),
       {}},
      {"folder without its volume is ignored", page({{"folder", "2024"}}), all},
      {"folder volume without folder is ignored", page({{"folder_volume_id", card}}), all},
      {"volume and folder on different volumes",
       page({{"volume_id", card2}, {"folder_volume_id", card}, {"folder", "2024"}}),
       {}},
      {"text and folder together",
       page({{"text", "jpg"}, {"folder_volume_id", card}, {"folder", "axb"}}),
       {a7}},
      {"limit 0 gives one row", page(Json::object(), 0), {a1}},
      {"negative limit gives one row", page(Json::object(), -5), {a1}},
      {"negative offset is 0", page(Json::object(), 2, -3), {a1, a2}},
      {"offset pages", page(Json::object(), 10, 7), {a4}},
      {"offset past the end", page(Json::object(), 10, 100), {}},
      {"record as an array", Json::array({nullptr, nullptr, card, "2024", 10, 0}), {a1}},
      {"unknown keys are ignored", page({{"colour", "red"}}), all},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(c.filter), c.expected) << c.name;
}

TEST_F(CatalogListTest, RowsCarryTileFields) {
  auto r = call(commands::cmd_catalog_list, "catalog_list", Json{{"filter", page(Json::object())}});
  ASSERT_TRUE(r) << r.error().chain();
  const Json& first = (*r)[0];
  // Parsing and dumping the expected text removes layout differences but keeps the key order, so
  // order counts here as well. The raw file gives the name although the jpeg was added first.
  EXPECT_EQ(first.dump(),
            Json::parse(R"({"asset_id":)" + std::to_string(a1) +
                        R"(,"filename":"IMG_0001.CR2","capture_at":300,"rating":0,"width":null,)"
                        R"("height":null,"thumb_path":"/d/a1-t.jpg","preview_path":"/d/a1-p.jpg",)"
                        R"("online":true,"volumes":["CARD"],"people":"[\"Ann\"]","keywords":null})")
                .dump());
  // Keys in order, every key present.
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"asset_id", "filename", "capture_at", "rating", "width",
                                            "height", "thumb_path", "preview_path", "online",
                                            "volumes", "people", "keywords"}));
  for (const auto& row : *r) {
    int64_t id = row["asset_id"];
    if (id == a2) {
      // The capital C sorts before the small c by bytes, and labels that differ only in case stay
      // apart. One online volume is enough to make the asset online.
      EXPECT_EQ(row["volumes"], Json::array({"CARD", "card"}));  // byte order
      EXPECT_TRUE(row["online"].get<bool>());
      EXPECT_TRUE(row["thumb_path"].is_null());
    } else if (id == a5) {
      // The two instances lie on different volumes with the same label, which must appear once.
      // Neither volume is online.
      EXPECT_EQ(row["volumes"], Json::array({"card"}));  // one label once
      EXPECT_FALSE(row["online"].get<bool>());
    } else if (id == a8) {
      // An asset with no instance gives an empty name and an empty array, not nulls.
      EXPECT_EQ(row["filename"], "");
      EXPECT_EQ(row["volumes"], Json::array());
      EXPECT_FALSE(row["online"].get<bool>());
    }
  }
}

// Capture time 1000 is later than any in SetUp, so a limit of 1 returns this asset. The jpeg is
// added first and its name sorts first, so only the ranking of roles can put B.TIF forward.
TEST_F(CatalogListTest, PreferredNameRanksOriginalBeforeJpeg) {
  int64_t a = add_asset(hash_of("b1"), 1000);
  add_instance(a, card, "x/B.JPG", 1, "jpeg");
  add_instance(a, card, "x/B.TIF", 1, "original");
  auto r =
      call(commands::cmd_catalog_list, "catalog_list", Json{{"filter", page(Json::object(), 1)}});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[0]["filename"], "B.TIF");
}

TEST_F(CatalogListTest, BadFiltersAreRefusedBeforeTheBody) {
  struct Case {
    Json args;
    std::string error;
  };
  // A missing limit and a null one are refused with different texts, although both leave the limit
  // without a value. The last case leaves out the whole filter.
  const std::vector<Case> cases = {
      {Json{{"filter", {{"offset", 0}}}},
       "invalid args `filter` for command `catalog_list`: missing field `limit`"},
      {Json{{"filter", {{"limit", nullptr}, {"offset", 0}}}},
       "invalid args `filter` for command `catalog_list`: invalid type: null, expected i64"},
      {Json{{"filter", {{"limit", 5}, {"offset", 0}, {"volume_id", "x"}}}},
       "invalid args `filter` for command `catalog_list`: invalid type: string \"x\", expected "
       "i64"},
      {Json::object(),
       "invalid args `filter` for command `catalog_list`: command catalog_list missing required "
       "key "
       "filter"},
  };
  for (const auto& c : cases) {
    auto r = call(commands::cmd_catalog_list, "catalog_list", c.args);
    ASSERT_FALSE(r) << c.args.dump();
    EXPECT_EQ(r.error().outermost(), c.error);
  }
}

TEST_F(CatalogListTest, EmptyCatalogueAnswersEmptyArray) {
  exec("DELETE FROM cat_assets");
  auto r = call(commands::cmd_catalog_list, "catalog_list", Json{{"filter", page(Json::object())}});
  ASSERT_TRUE(r);
  // With no assets the answer must still be an array, not null.
  EXPECT_EQ(r->dump(), "[]");
}

}  // namespace
}  // namespace quillmar::catalog
