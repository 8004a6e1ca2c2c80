#pragma once
// A learned kit colour and how far a sampled colour lies from it; shared by the detection
// scoring and the colour pick.

#include <cstdint>

namespace quillmar::face {

struct ColorCluster {
  int64_t rgb = 0;  // 0xRRGGBB
  int64_t count = 0;
};

inline constexpr int64_t CLUSTER_FULL_COUNT = 20;
inline constexpr float CLUSTER_SHORTFALL_PENALTY = 5.0f;

// The "redmean" weighted RGB distance of two 0xRRGGBB colours.
float redmean_distance(int64_t a, int64_t b);
// The distance to a cluster, plus a penalty for each sample the cluster lacks of a full count.
float cluster_distance(int64_t color, const ColorCluster& cluster);

}  // namespace quillmar::face
