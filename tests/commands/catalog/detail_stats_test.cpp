/*
 * Calls the detail, stats and preview-stats commands on a small catalogue that each test fills
 * through fixture helpers, and compares the JSON they answer. Rows added or settings changed
 * between two calls must show in the second answer. Several checks compare the dumped text, so key
 * order is part of what they hold fixed.
 */
#include <gtest/gtest.h>

#include "commands/catalog/detail.h"
#include "commands/catalog/preview_stats.h"
#include "commands/catalog/stats.h"
#include "support/catalog_fixture.h"

namespace quillmar::catalog {

using namespace quillmar::commands;
namespace {

using testing::hash_of;

class DetailStatsTest : public testing::CatalogFixture {};

TEST_F(DetailStatsTest, DetailListsInstancesWithReachablePaths) {
  std::string mount = dir().string() + "//";  // trailing slashes are not doubled
  int64_t online = add_volume("CARD", mount);
  // A volume without a mount path is offline, so its instances can have no absolute path.
  int64_t offline = add_volume("OLD", std::nullopt);
  int64_t a = add_asset(hash_of("d1"), 1700000000, R"(["Ann"])", R"(["team"])");
  // The instances are added out of role order, so the ascending order below cannot come from
  // insertion order.
  add_instance(a, online, "DCIM/IMG_1.CR2", 20, "raw");
  add_instance(a, online, "DCIM/IMG_1.JPG", 10, "jpeg");
  add_instance(a, offline, "copy/IMG_1.TIF", 30, "original");
  // An instance whose volume row is gone (only possible with foreign keys off).
  exec("PRAGMA foreign_keys = OFF");
  add_instance(a, 777, "lost.jpg", 1, "zz");
  // Enforcement is switched back on at once, so later inserts on this connection are checked
  // again.
  exec("PRAGMA foreign_keys = ON");
  add_derivative(a, "thumb", "/d/t.jpg");

  auto r = call(commands::cmd_catalog_asset_detail, "catalog_asset_detail", Json{{"assetId", a}});
  ASSERT_TRUE(r) << r.error().chain();
  std::vector<std::string> keys;
  for (auto it = r->begin(); it != r->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"asset", "instances", "preview_path"}));
  EXPECT_EQ((*r)["asset"]["content_hash"], hash_of("d1"));
  // People come back as the stored JSON text, a string and not a parsed array.
  EXPECT_EQ((*r)["asset"]["people"], R"(["Ann"])");
  EXPECT_TRUE((*r)["preview_path"].is_null());  // a thumb alone is no preview

  const Json& inst = (*r)["instances"];
  ASSERT_EQ(inst.size(), 4u);
  // Ascending by role text.
  EXPECT_EQ(inst[0]["role"], "jpeg");
  // The mount "<dir>//" and "DCIM/IMG_1.JPG" are joined with exactly one slash.
  EXPECT_EQ(inst[0]["absolute_path"], dir().string() + "/DCIM/IMG_1.JPG");
  EXPECT_EQ(inst[0]["volume_label"], "CARD");
  EXPECT_TRUE(inst[0]["volume_online"].get<bool>());
  // The id is taken from the answer because the database assigns it; the other fields and their
  // order are compared literally.
  EXPECT_EQ(
      inst[1].dump(),
      Json::parse(R"({"id":)" + inst[1]["id"].dump() +
                  R"(,"role":"original","filename":"IMG_1.TIF","bytes":30,"volume_label":"OLD",)"
                  R"("volume_online":false,"absolute_path":null})")
          .dump());
  EXPECT_EQ(inst[2]["role"], "raw");
  EXPECT_EQ(inst[3]["role"], "zz");
  // An instance without its volume row is still listed, with an empty label, offline and without a
  // path; an inner join would lose it.
  EXPECT_EQ(inst[3]["volume_label"], "");
  EXPECT_FALSE(inst[3]["volume_online"].get<bool>());
  EXPECT_TRUE(inst[3]["absolute_path"].is_null());

  add_derivative(a, "preview", "/d/p.jpg");
  r = call(cmd_catalog_asset_detail, "catalog_asset_detail", Json{{"assetId", a}});
  ASSERT_TRUE(r);
  // The preview is picked by its kind: the thumb added earlier is still there and does not win.
  EXPECT_EQ((*r)["preview_path"], "/d/p.jpg");
}

TEST_F(DetailStatsTest, UnknownAssetAndBadId) {
  auto r = call(commands::cmd_catalog_asset_detail, "catalog_asset_detail", Json{{"assetId", 42}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "asset 42: Query returned no rows");
  r = call(cmd_catalog_asset_detail, "catalog_asset_detail", Json{{"assetId", "42"}});
  ASSERT_FALSE(r);
  // A numeric string is refused and not converted, even though 42 would be a valid id.
  EXPECT_EQ(r.error().outermost(),
            "invalid args `assetId` for command `catalog_asset_detail`: invalid type: string "
            "\"42\", expected i64");
}

TEST_F(DetailStatsTest, StatsCountEveryKindOfDerivative) {
  auto r = call(commands::cmd_catalog_stats, "catalog_stats", Json::object());
  ASSERT_TRUE(r);
  // With no derivative rows the byte sum must be 0, whereas a bare SQL SUM over no rows gives
  // NULL.
  EXPECT_EQ(r->dump(),
            R"({"asset_count":0,"instance_count":0,"volume_count":0,"derivative_bytes":0})");
  int64_t v = add_volume("CARD", std::nullopt);
  int64_t a = add_asset(hash_of("s1"));
  add_instance(a, v, "1.jpg");
  add_instance(a, v, "2.jpg");
  // This asset has no instance and still counts as an asset, so the two counts come from separate
  // tables.
  add_asset(hash_of("s2"));
  add_derivative(a, "thumb", "/t", 100);
  add_derivative(a, "preview", "/p", 1000);
  r = call(cmd_catalog_stats, "catalog_stats", Json::object());
  ASSERT_TRUE(r);
  // Thumb and preview bytes are added together: 100 + 1000 = 1100.
  EXPECT_EQ(r->dump(),
            R"({"asset_count":2,"instance_count":2,"volume_count":1,"derivative_bytes":1100})");
}

TEST_F(DetailStatsTest, PreviewStatsFollowTheSettings) {
  int64_t a = add_asset(hash_of("p1"));
  int64_t b = add_asset(hash_of("p2"));
  int64_t c = add_asset(hash_of("p3"));
  // The last two values are the dimension and quality the preview was generated with, the pair
  // compared with the settings.
  add_derivative(a, "preview", "/a", 1, 2048, 80);
  add_derivative(b, "preview", "/b", 1, 1600, 80);
  add_derivative(c, "preview", "/c", 1);  // NULL generation values never match
  add_derivative(a, "thumb", "/at", 1, 512, 80);
  auto r = call(commands::cmd_catalog_preview_stats, "catalog_preview_stats", Json::object());
  ASSERT_TRUE(r);
  // No setting is stored yet, so 2048 and 80 are the defaults. Total is 3 since the thumb is left
  // out, and only "/a" has both values.
  EXPECT_EQ(r->dump(), R"({"total":3,"matching":1,"preview_dim":2048,"preview_quality":80})");
  exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('catalog_preview_dim', '1600')");
  r = call(cmd_catalog_preview_stats, "catalog_preview_stats", Json::object());
  ASSERT_TRUE(r);
  // The new dimension is read on this call: "/b" now matches in place of "/a", and quality keeps
  // its default.
  EXPECT_EQ(r->dump(), R"({"total":3,"matching":1,"preview_dim":1600,"preview_quality":80})");
  exec("UPDATE settings SET value = '800' WHERE key = 'catalog_preview_dim'");  // clamped
  r = call(cmd_catalog_preview_stats, "catalog_preview_stats", Json::object());
  ASSERT_TRUE(r);
  // 800 lies below the smallest accepted dimension, so the answer reports the clamped 1024 and not
  // the stored text.
  EXPECT_EQ((*r)["preview_dim"], 1024);
}

}  // namespace
}  // namespace quillmar::catalog
