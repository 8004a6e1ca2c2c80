/*
 * Scores how far a packed colour lies from a learned cluster, in 64-bit integers up to the final
 * square root.
 */
#include "face/color_cluster.h"

#include <algorithm>
#include <cmath>

#include "core/saturate.h"

namespace quillmar::face {

namespace {

struct Channels {
  int r, g, b;
};
Channels channels(int64_t c) {
  return {int((c >> 16) & 0xff), int((c >> 8) & 0xff), int(c & 0xff)};
}

}  // namespace

float redmean_distance(int64_t a, int64_t b) {
  const Channels x = channels(a), y = channels(b);
  const int64_t rbar = (x.r + y.r) / 2;
  const int64_t dr = x.r - y.r, dg = x.g - y.g, db = x.b - y.b;
  // Black against white: rbar is 127, the terms are 162308 + 260100 + 162562 = 584970, and the
  // distance is about 764.8.
  const int64_t q = (dr * dr * (512 + rbar)) / 256 + 4 * dg * dg + (db * db * (767 - rbar)) / 256;
  return std::sqrt(float(q));
}

float cluster_distance(int64_t color, const ColorCluster& cluster) {
  // A count of 18 adds 2 * 5 = 10; a count of 20 or more adds nothing.
  return redmean_distance(color, cluster.rgb) +
         CLUSTER_SHORTFALL_PENALTY *
             float(std::max<int64_t>(0, saturating_sub(CLUSTER_FULL_COUNT, cluster.count)));
}

}  // namespace quillmar::face
