/*
 * Turns a face box into a pixel region, samples that region's colour and ranks the candidate
 * subjects by their nearest cluster. The box is widened and clipped first, the pixels are copied
 * out, and the sampled colour then goes through a chain of checks that ends in one outcome
 * variant. The console front end only builds the candidate list from its two maps and reduces the
 * outcome to an id.
 */
#include "face/color_pick.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/saturate.h"
#include "image/kit_color.h"

namespace quillmar::face {

namespace {

// Limited to [0, 4294967295] and truncated; NaN gives 0.
uint32_t pixel_bound(double v) {
  return saturating_cast<uint32_t>(v);
}

image::RgbPixels copy_region(const image::RgbPixels& image, const PickRegion& r) {
  image::RgbPixels out;
  out.width = r.x1 - r.x0;
  out.height = r.y1 - r.y0;
  // Rows are copied without the source's stride, so the crop is contiguous. The region must lie
  // inside the image and its buffer; the caller checks both.
  const size_t span = size_t(out.width) * 3, stride = size_t(image.width) * 3;
  out.data.resize(span * out.height);
  for (uint32_t row = 0; row < out.height; ++row)
    std::memcpy(out.data.data() + row * span,
                image.data.data() + (size_t(r.y0) + row) * stride + size_t(r.x0) * 3, span);
  return out;
}

}  // namespace

std::optional<PickRegion> pick_region(uint32_t width, uint32_t height, double x, double y, double w,
                                      double h) {
  PickRegion r;
  // With width 1000, x 0.5 and w 0.25 the columns run from 0.375 * 1000 = 375 to 0.875 * 1000 =
  // 875.
  r.x0 = pixel_bound(std::max(x - w / 2, 0.0) * width);
  r.x1 = pixel_bound(std::min(x + w + w / 2, 1.0) * width);
  r.y0 = pixel_bound(std::max(y - h / 2, 0.0) * height);
  r.y1 = pixel_bound(std::min(y + h + h / 2, 1.0) * height);
  // Also catches a box wholly off the image and a NaN coordinate, whose upper bound becomes 0.
  if (r.x1 <= r.x0 || r.y1 <= r.y0) return std::nullopt;
  return r;
}

PickOutcome decide_pick(std::optional<uint32_t> color, std::span<const PickInput> candidates) {
  if (!color) return PickNoColor{};
  PickBasis basis;
  basis.color = *color;
  // Kept as an index because `basis.candidates` may reallocate while it grows.
  std::optional<size_t> winner;
  std::optional<float> runner;
  for (const PickInput& c : candidates) {
    if (!c.category_id || !c.clusters || c.clusters->empty()) {
      basis.without_clusters.push_back(c.subject_id);
      continue;
    }
    float d = std::numeric_limits<float>::infinity();
    for (const auto& cluster : *c.clusters) d = std::min(d, cluster_distance(*color, cluster));
    basis.candidates.push_back({c.subject_id, *c.category_id, d});
    if (!winner) {
      // One pass tracks the smallest and second smallest distance. On a tie the earlier candidate
      // stays the winner and the later one becomes the runner-up.
      winner = basis.candidates.size() - 1;
    } else if (d < basis.candidates[*winner].d) {
      runner = basis.candidates[*winner].d;
      winner = basis.candidates.size() - 1;
    } else if (!runner || d < *runner) {
      runner = d;
    }
  }
  if (!winner) return PickNoCandidateWithClusters{std::move(basis)};
  // Copied out before `basis` is moved into the outcome, which would empty the vector it lives in.
  const PickCandidate best = basis.candidates[*winner];
  // Tested before the distance limit, so a lone candidate gets this outcome however far away it
  // is.
  if (!runner) return PickOnlyOneWithClusters{std::move(basis), best.subject_id, best.d};
  if (best.d > PICK_WINNER_MAX) return PickWinnerTooFar{std::move(basis), best.subject_id, best.d};
  const float margin = *runner - best.d;
  // A nearly exact match would make the quotient huge or divide by zero, so it counts as an
  // infinite ratio and passes.
  const float ratio =
      best.d > PICK_RATIO_FLOOR ? *runner / best.d : std::numeric_limits<float>::infinity();
  // Either test is enough. Distances 40 and 66 have margin 26 but ratio 1.65, so 40 is picked; 60
  // and 85 have margin 25 and ratio about 1.42, so they are ambiguous.
  if (margin >= PICK_MIN_MARGIN || ratio >= PICK_MIN_RATIO)
    return PickPicked{std::move(basis), best.subject_id, best.d, *runner, ratio, margin};
  return PickAmbiguous{std::move(basis), best.d, *runner, ratio, margin};
}

std::optional<PickOutcome> pick_by_kit_color(const image::RgbPixels& image, double x, double y,
                                             double w, double h,
                                             std::span<const PickInput> candidates) {
  auto region = pick_region(image.width, image.height, x, y, w, h);
  if (!region) return std::nullopt;
  // A buffer shorter than its stated size gives no region rather than a read past its end.
  if (image.data.size() < size_t(image.width) * image.height * 3) return std::nullopt;
  const image::RgbPixels crop = copy_region(image, *region);
  return decide_pick(image::dominant_color_excluding_skin(crop.width, crop.height, crop.data),
                     candidates);
}

std::optional<int64_t> ocr_only_color_pick(
    const image::RgbPixels& image, const std::array<double, 4>& box,
    std::span<const int64_t> candidate_ids,
    const std::unordered_map<int64_t, int64_t>& subject_category,
    const std::unordered_map<int64_t, std::vector<ColorCluster>>& category_clusters) {
  std::vector<PickInput> inputs;
  inputs.reserve(candidate_ids.size());
  for (int64_t id : candidate_ids) {
    // An id without a category or clusters still goes in; `decide_pick` sets it aside instead of
    // scoring it. The cluster pointer refers into the caller's map, which outlives this call.
    PickInput in{id, std::nullopt, nullptr};
    if (auto cat = subject_category.find(id); cat != subject_category.end()) {
      in.category_id = cat->second;
      if (auto cl = category_clusters.find(cat->second); cl != category_clusters.end())
        in.clusters = &cl->second;
    }
    inputs.push_back(in);
  }
  auto outcome = pick_by_kit_color(image, box[0], box[1], box[2], box[3], inputs);
  if (!outcome) return std::nullopt;
  if (auto* picked = std::get_if<PickPicked>(&*outcome)) return picked->winner;
  return std::nullopt;
}

}  // namespace quillmar::face
