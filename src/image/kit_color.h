#pragma once
// The kit colour of an image region: the most frequent colour once skin-like pixels are left
// out, on a 16-level-per-channel histogram. Pure: no database, no decoder. The detection job's
// chest crops, the colour pick, the tap sampler and the console tool all call this one.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace quillmar::image {

// A pixel counts as skin when R > G > B, R >= 81 and 16 <= R - B <= 59.
constexpr bool looks_like_skin(uint8_t r, uint8_t g, uint8_t b) {
  return r > g && g > b && r >= 81 && r - b >= 16 && r - b <= 59;
}

// 4096 bins, bin = (R / 16) * 256 + (G / 16) * 16 + B / 16; counters stop at their maximum.
struct KitHistogram {
  std::array<uint32_t, 4096> counts{};

  // Counts every pixel of packed 8-bit RGB that is not skin-like (a trailing partial pixel is
  // left out).
  void add(std::span<const uint8_t> rgb);
  // The centre of the fullest bin (each channel 16 * level + 8) as 0xRRGGBB; ties go to the
  // higher bin. None when every counter is 0.
  std::optional<uint32_t> dominant() const;
};

// `rgb` holds `width` x `height` packed pixels, row after row (nothing beyond the buffer is
// read). None for an empty image or one of skin alone.
std::optional<uint32_t> dominant_color_excluding_skin(uint32_t width, uint32_t height,
                                                      std::span<const uint8_t> rgb);

}  // namespace quillmar::image
