// The colour pick: the decision table over candidate distances, the region around a box, and
// both front ends on a two-colour image.

#include "face/color_pick.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillmar::face {
namespace {

constexpr uint32_t kGrey = 0x808080;

// A cluster at distance `d` from grey: 2 per step of green plus 5 per sample short of 20.
std::vector<ColorCluster> at_distance(int green_steps, int short_of_full = 0) {
  // With grey's green at 128, up to 127 steps fit before the sum would carry into red.
  // at_distance(35, 1) gives 2 * 35 + 5 = 75.
  return {{int64_t(kGrey + (uint32_t(green_steps) << 8)), 20 - short_of_full}};
}

// The order must match the alternatives of PickOutcome, because the tests compare these values
// with the variant's index().
enum Kind { NoColor, NoCandidate, OnlyOne, TooFar, Ambiguous, Picked };

TEST(ColorPick, DecisionTable) {
  struct Case {
    const char* name;
    // nullopt stands for a subject without a category, an empty vector for a category without
    // clusters. Neither can be scored.
    std::vector<std::optional<std::vector<ColorCluster>>> clusters;  // per subject 1, 2, ...
    Kind kind;
    // Left at 0 and not compared for the other kinds.
    int64_t winner;  // OnlyOne, TooFar, Picked
  };
  const auto none = std::nullopt;
  // A winner may be at most 120 away. It must then lead by at least 30 or have a runner-up at
  // least 1.6 times as far. So 10 / 17 passes on the ratio with a lead of 7, 120 / 150 passes on
  // the lead with a ratio of 1.25, and 40 / 60 fails both. A winner at distance 0 passes even
  // against another 0.
  const Case cases[] = {
      {"40 / 75: margin 35", {at_distance(20), at_distance(35, 1)}, Picked, 1},
      {"40 / 60: margin 20, ratio 1.5", {at_distance(20), at_distance(30)}, Ambiguous, 0},
      {"10 / 17: ratio 1.7", {at_distance(5), at_distance(6, 1)}, Picked, 1},
      {"20 / 32: ratio exactly 1.6", {at_distance(10), at_distance(16)}, Picked, 1},
      {"0 / 1.41: ratio counts as infinite", {at_distance(0), {{{0x818080, 20}}}}, Picked, 1},
      {"121 / 200: winner too far", {at_distance(58, 1), at_distance(100)}, TooFar, 1},
      {"120 / 150: both bounds met exactly", {at_distance(60), at_distance(75)}, Picked, 1},
      {"only one with clusters, at 0",
       {none, at_distance(0), std::vector<ColorCluster>{}},
       OnlyOne,
       2},
      {"25 / 25: the first stays winner", {at_distance(10, 1), at_distance(10, 1)}, Ambiguous, 0},
      {"0 / 0: the first is picked", {at_distance(0), at_distance(0)}, Picked, 1},
      {"a later nearer one takes over", {at_distance(35, 1), at_distance(20)}, Picked, 2},
      {"the runner-up moves down to 60",
       {at_distance(20), at_distance(50), at_distance(30)},
       Ambiguous,
       0},
      {"nobody has clusters", {none, std::vector<ColorCluster>{}}, NoCandidate, 0},
      {"no candidates", {}, NoCandidate, 0},
      {"nearest of a category's clusters counts",
       {std::vector<ColorCluster>{{0x0000ff, 20}, {int64_t(kGrey), 20}}, at_distance(20)},
       Picked,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PickInput> inputs;
    for (size_t i = 0; i < c.clusters.size(); ++i) {
      PickInput in{int64_t(i + 1), std::nullopt, nullptr};
      // The input keeps a pointer into the case table, which outlives the call. Subjects without a
      // category keep the null pointer.
      if (c.clusters[i]) in.category_id = 100 + int64_t(i), in.clusters = &*c.clusters[i];
      inputs.push_back(in);
    }
    const PickOutcome out = decide_pick(kGrey, inputs);
    ASSERT_EQ(out.index(), size_t(c.kind));
    // Stays empty for kinds that name no winner, so an ambiguous case is judged by its kind alone.
    std::optional<int64_t> winner;
    if (auto* p = std::get_if<PickPicked>(&out)) winner = p->winner;
    if (auto* p = std::get_if<PickOnlyOneWithClusters>(&out)) winner = p->winner;
    if (auto* p = std::get_if<PickWinnerTooFar>(&out)) winner = p->winner;
    if (winner) {
      EXPECT_EQ(*winner, c.winner);
    }
  }
  // An empty list with a known colour gave NoCandidate above, so a missing colour is reported
  // ahead of missing candidates.
  EXPECT_EQ(decide_pick(std::nullopt, {}).index(), size_t(NoColor));
}

TEST(ColorPick, OutcomeCarriesItsFigures) {
  const auto a = at_distance(20), b = at_distance(35, 1);
  // Subject 8 has no category and sits between the two that can be scored.
  const PickInput inputs[] = {{7, 100, &a}, {8, std::nullopt, nullptr}, {9, 101, &b}};
  const PickOutcome out = decide_pick(kGrey, inputs);
  const auto& p = std::get<PickPicked>(out);
  EXPECT_FLOAT_EQ(p.winner_d, 40.0f);
  EXPECT_FLOAT_EQ(p.runner_d, 75.0f);
  // 75 - 40 = 35, the lead of the runner-up's distance over the winner's.
  EXPECT_FLOAT_EQ(p.margin, 35.0f);
  EXPECT_FLOAT_EQ(p.ratio, 75.0f / 40.0f);
  EXPECT_EQ(p.basis.color, kGrey);
  ASSERT_EQ(p.basis.candidates.size(), 2u);
  // Index 1 is subject 9: the unscored subject 8 leaves no gap in the candidates and is listed in
  // without_clusters instead.
  EXPECT_EQ(p.basis.candidates[1].subject_id, 9);
  EXPECT_EQ(p.basis.candidates[1].category_id, 101);
  EXPECT_EQ(p.basis.without_clusters, std::vector<int64_t>{8});
}

TEST(ColorPick, RegionAroundTheBox) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double x, y, w, h;
    // The box grows by half its size on each side and is clipped, with exclusive ends. 0.4 to 0.6
    // becomes 0.3 to 0.7, or 30 to 70; at the right edge 0.7 to 1.1 becomes 70 to 100.
    std::optional<std::array<uint32_t, 4>> region;  // x0, x1, y0, y1
  };
  for (const Case& c : {
           Case{0.4, 0.4, 0.2, 0.2, std::array<uint32_t, 4>{30, 70, 30, 70}},
           Case{0.8, 0.4, 0.2, 0.2, std::array<uint32_t, 4>{70, 100, 30, 70}},  // right edge
           Case{0.0, 0.0, 0.1, 0.1, std::array<uint32_t, 4>{0, 15, 0, 15}},
           Case{0.4, 0.4, 0.0, 0.2, std::nullopt},  // zero width
           Case{-2.0, 0.4, 0.2, 0.2, std::nullopt},
           Case{nan, 0.4, 0.2, 0.2, std::nullopt},
       }) {
    auto r = pick_region(100, 100, c.x, c.y, c.w, c.h);
    ASSERT_EQ(r.has_value(), c.region.has_value()) << c.x << "," << c.w;
    if (!r) continue;
    EXPECT_EQ((std::array<uint32_t, 4>{r->x0, r->x1, r->y0, r->y1}), *c.region) << c.x;
  }
}

// 100 x 50: left half red, right half blue, bottom row skin.
image::RgbPixels red_blue() {
  // The skin row lies at the very bottom, so boxes higher up see pure red or pure blue.
  image::RgbPixels px{100, 50, std::vector<uint8_t>(100 * 50 * 3)};
  for (uint32_t y = 0; y < 50; ++y)
    for (uint32_t x = 0; x < 100; ++x) {
      uint8_t* p = &px.data[(size_t(y) * 100 + x) * 3];
      if (y == 49)
        p[0] = 200, p[1] = 160, p[2] = 150;
      else if (x < 50)
        p[0] = 248, p[1] = 8, p[2] = 8;
      else
        p[0] = 8, p[1] = 8, p[2] = 248;
    }
  return px;
}

TEST(ColorPick, FrontEndsSampleTheRegion) {
  const image::RgbPixels img = red_blue();
  const std::vector<ColorCluster> reds{{0xF80808, 20}}, blues{{0x0808F8, 20}};
  const PickInput inputs[] = {{1, 10, &reds}, {2, 20, &blues}};
  // The box grows to 0.65 to 0.85 across and 0.1 to 0.5 down, all inside the blue half and clear
  // of the skin row.
  auto right = pick_by_kit_color(img, 0.7, 0.2, 0.1, 0.2, inputs);
  ASSERT_TRUE(right);
  EXPECT_EQ(std::get<PickPicked>(*right).winner, 2);
  EXPECT_EQ(std::get<PickPicked>(*right).basis.color, 0x0808F8u);
  // A box without area gives no outcome at all, unlike a region that was sampled and held no
  // usable colour.
  EXPECT_FALSE(pick_by_kit_color(img, 0.7, 0.2, 0.0, 0.2, inputs));
  // The skin row alone has no colour.
  auto skin = pick_by_kit_color(img, 0.2, 1.0, 0.2, 0.01, inputs);
  // From 0.995 of 50 rows the region starts at 49.75, cut down to row 49, and is clipped at 50. An
  // outcome exists, and it says that no colour was found.
  ASSERT_TRUE(skin);
  EXPECT_EQ(skin->index(), size_t(NoColor));

  // The console tool's front end over maps, duplicates scored twice.
  const std::unordered_map<int64_t, int64_t> category{{1, 10}, {2, 20}, {3, 30}};
  // Subject 3 leads to an empty cluster list and subject 9, used below, has no category, so
  // neither is ever scored.
  const std::unordered_map<int64_t, std::vector<ColorCluster>> clusters{
      {10, reds}, {20, blues}, {30, {}}};
  struct Case {
    std::array<double, 4> box;
    std::vector<int64_t> ids;
    // Holds a subject only for a clear pick. A sole scored subject gives nothing here, even at
    // distance 0.
    std::optional<int64_t> picked;
  };
  for (const Case& c : {
           Case{{0.1, 0.2, 0.1, 0.2}, {1, 2}, 1}, Case{{0.7, 0.2, 0.1, 0.2}, {1, 2}, 2},
           Case{{0.7, 0.2, 0.1, 0.2}, {2}, std::nullopt},        // only one scored
           Case{{0.7, 0.2, 0.1, 0.2}, {2, 2}, 2},                // twice at 0: at the floor
           Case{{0.7, 0.2, 0.1, 0.2}, {2, 3, 9}, std::nullopt},  // empty list, no category
           Case{{0.7, 0.2, 0.1, 0.2}, {9, 1, 3, 2}, 2},
           Case{{0.7, 0.2, 0.0, 0.2}, {1, 2}, std::nullopt},  // zero-width box
       })
    EXPECT_EQ(ocr_only_color_pick(img, c.box, c.ids, category, clusters), c.picked)
        << c.box[0] << " " << c.ids.size();
}

}  // namespace
}  // namespace quillmar::face
