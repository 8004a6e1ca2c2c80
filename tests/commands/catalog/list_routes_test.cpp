// The route a page takes must cost what the cheaper route costs on the catalogue's shape: a walk
// where matches come early, a set where they are few or far. Cost is seen as rows visited and
// read, never as time.

#include <gtest/gtest.h>

#include "commands/catalog/list.h"
#include "commands/catalog/shaped_catalogue.h"

namespace quillmar::catalog {

using namespace quillmar::commands;
namespace {

class ListRoutesTest : public testing::ShapedCatalogue {};

TEST_F(ListRoutesTest, EachShapeTakesARouteThatReadsLittle) {
  constexpr int64_t kAssets = 12000, kPage = 50;
  fill_shapes(kAssets);
  struct Case {
    const char* what;
    std::optional<std::string> text;
    std::optional<int64_t> volume;
    std::optional<std::string> folder;  // on the big volume
    const char* route;
    int64_t most_visited, most_read;
  };
  const Case cases[] = {
      // 240 candidates spread over the whole catalogue: the walk fills the page after about
      // 2,500 assets, so reading the candidates is cheaper.
      {"spread, few", "team, player 7", {}, {}, "text set", 2 * 240, 240},
      // A text about every 14th asset holds (about 900 candidates): reading them all is what the
      // walk
      // to the page's end (about 600 assets) avoids.
      {"spread, many", "Player 1", {}, {}, "walk", 1500, 0},
      {"most", "dsc", {}, {}, "walk", 200, 0},
      {"none", "zebra", {}, {}, "text set", 2 * kPage, 0},
      // None matches, but every asset's name is a candidate ("_" is a wildcard, so the index
      // looks for "cr2" alone): the set is never smaller than the rest of the walk, however few
      // matches the walk has met.
      {"none, every asset a candidate", "cr2_zz", {}, {}, "walk", kAssets, 0},
      {"far end", "IMG_00", {}, {}, "text set", kAssets / 10, kAssets / 10 + 1},
      {"stretch", "relay", {}, {}, "text set", 2 * kAssets / 50, kAssets / 50},
      // Half the assets: the walk fills the page at once; the volume's id set is never read.
      {"large volume", {}, kBigVolume, {}, "walk", 4 * kPage, 0},
      {"small volume", {}, kOldVolume, {}, "volume set", 2 * kPage, 30},
      {"folder", {}, {}, "2019", "walk", 40 * kPage, 0},
      {"far folder", {}, {}, "far", "folder set", kAssets / 10, kAssets / 10},
      {"text and large volume", "dsc", kBigVolume, {}, "walk", 4 * kPage, 0},
      {"text and small volume", "dsc", kOldVolume, {}, "volume set", 2 * kPage, 30},
  };
  auto r = pool().reader();
  for (const auto& c : cases) {
    CatalogFilter f;
    f.text = c.text;
    f.volume_id = c.volume;
    if (c.folder) {
      f.folder_volume_id = kBigVolume;
      f.folder = c.folder;
    }
    f.limit = kPage;
    ListTrace trace;
    auto ours = catalog_list_rows(*r, f, QueryForm::Indexed, TextRoute::Chosen, &trace);
    ASSERT_TRUE(ours) << ours.error().chain();
    auto plain = catalog_list_rows(*r, f, QueryForm::Plain);
    ASSERT_TRUE(plain) << plain.error().chain();
    EXPECT_EQ(ours->dump(), plain->dump()) << c.what;
    EXPECT_EQ(trace.route, c.route) << c.what;
    EXPECT_LE(trace.visited, c.most_visited) << c.what;
    EXPECT_LE(trace.read, c.most_read) << c.what;
    EXPECT_LE(trace.counted, 4 * std::max(trace.visited, trace.read) + 2 * kPage) << c.what;
  }
}

// Ids of 0 and below: a walk that ends on the rows it read answers the whole page, a short
// text (which the index cannot serve) included.
TEST_F(ListRoutesTest, IdsOfZeroAndBelowAreWalkedLikeAnyOther) {
  // The newest two, with ids 1 and 2, match none of the texts.
  exec(
      "INSERT INTO cat_assets (id, content_hash, capture_at, people) VALUES (1, 'h1', 90, "
      "'[\"Cy\"]'), (2, 'h2', 80, NULL), (-7, 'h-7', 10, '[\"Ann\"]'), (0, 'h0', 20, "
      "'[\"Ann\"]'), (-2, 'h-2', NULL, '[\"Bo\"]')");
  for (auto [text, limit] : {std::pair{"an", 1}, {"an", 2}, {"ann", 1}, {"b", 1}}) {
    CatalogFilter f;
    f.text = text;
    f.limit = limit;
    auto r = pool().reader();
    for (auto route : {TextRoute::Chosen, TextRoute::FirstWalk}) {
      auto ours = catalog_list_rows(*r, f, QueryForm::Indexed, route);
      ASSERT_TRUE(ours) << ours.error().chain();
      auto plain = catalog_list_rows(*r, f, QueryForm::Plain);
      ASSERT_TRUE(plain) << plain.error().chain();
      EXPECT_FALSE(plain->empty()) << text;
      EXPECT_EQ(ours->dump(), plain->dump()) << text;
    }
  }
}

}  // namespace
}  // namespace quillmar::catalog
