/*
 * Computes a target size in two steps: a whole-pixel box with its long side at the limit, then the
 * scale that fits the source inside it.
 */
#include "image/fit.h"

#include <algorithm>
#include <cmath>

namespace quillmar::image {

Size fit_size(Size source, uint32_t long_edge) {
  const uint32_t w = source.width, h = source.height;
  if (w == 0 || h == 0 || long_edge >= std::max(w, h)) return source;
  // The box is worked out in single precision, the scale in double.
  const float L = static_cast<float>(long_edge);
  float bw, bh;
  if (w >= h) {
    bw = L;
    bh = std::max(1.0f, std::round(static_cast<float>(h) / static_cast<float>(w) * L));
  } else {
    bw = std::max(1.0f, std::round(static_cast<float>(w) / static_cast<float>(h) * L));
    bh = L;
  }
  if (static_cast<uint32_t>(bw) == w && static_cast<uint32_t>(bh) == h) return source;
  // The rounded short side can set the scale: 4000x9 at 1000 gives a box of 1000x2, r = 2/9 and a
  // result of 889x2.
  const double r = std::min(static_cast<double>(bw) / w, static_cast<double>(bh) / h);
  auto side = [&](uint32_t v) {
    double s = std::round(static_cast<double>(v) * r);
    return static_cast<uint32_t>(std::clamp(s, 1.0, 4294967295.0));
  };
  return {side(w), side(h)};
}

}  // namespace quillmar::image
