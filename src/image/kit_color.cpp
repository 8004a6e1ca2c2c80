/*
 * Sorts pixels into coarse colour bins, passing over skin-like ones, and reports the centre of the
 * fullest bin.
 */
#include "image/kit_color.h"

#include <algorithm>
#include <limits>

namespace quillmar::image {

void KitHistogram::add(std::span<const uint8_t> rgb) {
  const uint8_t* p = rgb.data();
  const uint8_t* end = p + rgb.size() / 3 * 3;
  for (; p != end; p += 3) {
    uint8_t r = p[0], g = p[1], b = p[2];
    if (looks_like_skin(r, g, b)) continue;
    // For example (200, 30, 40) has levels 12, 1 and 2, so it lands in bin 3090, which `dominant`
    // turns back into 0xC81828.
    uint32_t& n = counts[(r >> 4) * 256 + (g >> 4) * 16 + (b >> 4)];
    if (n != std::numeric_limits<uint32_t>::max()) ++n;
  }
}

std::optional<uint32_t> KitHistogram::dominant() const {
  size_t best = 0;
  for (size_t i = 1; i < counts.size(); ++i)
    if (counts[i] >= counts[best]) best = i;
  if (counts[best] == 0) return std::nullopt;
  uint32_t r = uint32_t(best >> 8) * 16 + 8;
  uint32_t g = uint32_t((best >> 4) & 15) * 16 + 8;
  uint32_t b = uint32_t(best & 15) * 16 + 8;
  return (r << 16) | (g << 8) | b;
}

std::optional<uint32_t> dominant_color_excluding_skin(uint32_t width, uint32_t height,
                                                      std::span<const uint8_t> rgb) {
  if (width == 0 || height == 0) return std::nullopt;
  // Widened before multiplying, since 40000 x 40000 x 3 exceeds 32 bits; the minimum keeps `first`
  // within the span.
  uint64_t bytes = std::min<uint64_t>(uint64_t(width) * height * 3, rgb.size());
  KitHistogram histogram;
  histogram.add(rgb.first(bytes));
  return histogram.dominant();
}

}  // namespace quillmar::image
