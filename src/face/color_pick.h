#pragma once
// The colour pick: which of a few candidate subjects a photo region shows, by the distance of
// the region's dominant non-skin colour to the colour clusters learned for each candidate's
// team. One decision for both callers: the detection job's second pass (`pick_by_kit_color`,
// every outcome with its figures) and the console accuracy tool (`ocr_only_color_pick`, the
// picked subject or none).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <variant>
#include <vector>

#include "face/color_cluster.h"
#include "image/image.h"

namespace quillmar::face {

inline constexpr float PICK_WINNER_MAX = 120.0f;
inline constexpr float PICK_MIN_MARGIN = 30.0f;
inline constexpr float PICK_MIN_RATIO = 1.6f;
inline constexpr float PICK_RATIO_FLOOR = 0.5f;

struct PickCandidate {
  int64_t subject_id = 0;
  int64_t category_id = 0;
  float d = 0;  // smallest cluster distance of the candidate's category
};

// One subject offered to the pick, with its category and that category's clusters if known.
struct PickInput {
  int64_t subject_id = 0;
  std::optional<int64_t> category_id;
  const std::vector<ColorCluster>* clusters = nullptr;
};

// What every outcome but NoColor carries.
struct PickBasis {
  uint32_t color = 0;  // sampled, 0xRRGGBB
  std::vector<PickCandidate> candidates;
  std::vector<int64_t> without_clusters;
};

struct PickNoColor {};
struct PickNoCandidateWithClusters {
  PickBasis basis;
};
struct PickOnlyOneWithClusters {
  PickBasis basis;
  int64_t winner = 0;
  float winner_d = 0;
};
struct PickWinnerTooFar {
  PickBasis basis;
  int64_t winner = 0;
  float winner_d = 0;
};
struct PickAmbiguous {
  PickBasis basis;
  float winner_d = 0, runner_d = 0, ratio = 0, margin = 0;
};
struct PickPicked {
  PickBasis basis;
  int64_t winner = 0;
  float winner_d = 0, runner_d = 0, ratio = 0, margin = 0;
};
using PickOutcome = std::variant<PickNoColor, PickNoCandidateWithClusters, PickOnlyOneWithClusters,
                                 PickWinnerTooFar, PickAmbiguous, PickPicked>;

// Pixel bounds [x0, x1) x [y0, y1) of a region on a W x H image.
struct PickRegion {
  uint32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

// The box (fractions x, y, w, h) grown by half its width left and right and half its height
// above and below, clipped to the image; none when nothing is left.
std::optional<PickRegion> pick_region(uint32_t width, uint32_t height, double x, double y, double w,
                                      double h);

// The decision for a sampled colour (none: no dominant colour) over the candidates in order.
PickOutcome decide_pick(std::optional<uint32_t> color, std::span<const PickInput> candidates);

// Samples the region around the box and decides; none when the box leaves no region.
std::optional<PickOutcome> pick_by_kit_color(const image::RgbPixels& image, double x, double y,
                                             double w, double h,
                                             std::span<const PickInput> candidates);

// The console tool's front end: the picked subject, or none in every other case. Box is
// (left, top, width, height) as fractions; ids in order, duplicates scored twice.
std::optional<int64_t> ocr_only_color_pick(
    const image::RgbPixels& image, const std::array<double, 4>& box,
    std::span<const int64_t> candidate_ids,
    const std::unordered_map<int64_t, int64_t>& subject_category,
    const std::unordered_map<int64_t, std::vector<ColorCluster>>& category_clusters);

}  // namespace quillmar::face
