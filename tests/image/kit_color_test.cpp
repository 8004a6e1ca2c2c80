// The kit colour routine on hand-made pixel buffers: the skin rule, bin centres, ties, empty
// images and counters at their limit.

#include "image/kit_color.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace quillmar::image {
namespace {

std::vector<uint8_t> fill(size_t pixels, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < pixels; ++i) out.insert(out.end(), {r, g, b});
  return out;
}

// The wanted colours are bin centres: each channel keeps its top four bits and gets 8 added, so
// 200, 150, 120 falls in bins 12, 9, 7 and comes back as 0xC89878.
TEST(KitColor, DominantColourTable) {
  struct Case {
    const char* what;
    std::vector<uint8_t> rgb;
    uint32_t w, h;
    std::optional<uint32_t> want;
  };
  auto red = fill(32, 255, 0, 0);
  auto blue = fill(32, 0, 0, 255);
  std::vector<uint8_t> red_and_blue = fill(16, 255, 0, 0);
  auto more_blue = fill(16, 0, 0, 255);
  // Blue goes in front, 16 pixels against 16, so a rule that kept the first colour seen would fail
  // the tie case.
  red_and_blue.insert(red_and_blue.begin(), more_blue.begin(), more_blue.end());
  auto mostly_skin = fill(30, 200, 170, 160);
  // Two green pixels win against 30 only because skin is left out of the count.
  mostly_skin.insert(mostly_skin.end(), {10, 200, 10, 10, 200, 10});
  std::vector<Case> cases = {
      {"pure red", red, 8, 4, 0xF80808},
      {"pure blue", blue, 4, 8, 0x0808F8},
      {"skin alone", fill(32, 200, 170, 160), 8, 4, std::nullopt},
      {"red minus blue 80 is not skin", fill(4, 200, 150, 120), 2, 2, 0xC89878},
      {"red minus blue 59 is skin", fill(4, 200, 150, 141), 2, 2, std::nullopt},
      {"red minus blue 15 is not skin", fill(4, 200, 150, 185), 2, 2, 0xC898B8},
      {"red 80 is not skin", fill(4, 80, 60, 40), 2, 2, 0x583828},
      {"equal greens fail R > G > B", fill(4, 200, 150, 150), 2, 2, 0xC89898},
      {"equal red and blue: the higher bin", red_and_blue, 8, 4, 0xF80808},
      {"a few shirt pixels among skin", mostly_skin, 32, 1, 0x08C808},
      {"zero width", red, 0, 4, std::nullopt},
      {"zero height", red, 8, 0, std::nullopt},
      {"a short buffer is read only as far as it goes", fill(2, 0, 255, 0), 100, 100, 0x08F808},
      {"black", fill(4, 0, 0, 0), 2, 2, 0x080808},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dominant_color_excluding_skin(c.w, c.h, c.rgb), c.want) << c.what;
}

TEST(KitColor, CountersStopAtTheirMaximum) {
  KitHistogram h;
  constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
  size_t green = (255 >> 4) * 16;
  // Three pixels meet a counter one short of its limit: the first fills it and the other two must
  // leave it there; wrapping would end at 1.
  h.counts[green] = kMax - 1;
  h.counts[0] = kMax - 1;
  h.add(fill(3, 0, 255, 0));
  EXPECT_EQ(h.counts[green], kMax);
  // A wrapped counter would hand the win to black.
  EXPECT_EQ(h.dominant(), 0x08F808u);
  // At equal (saturated) counts the higher bin wins.
  h.counts[4095] = kMax;
  // Bin 4095 is 15 * 256 + 15 * 16 + 15, the top bin in all three channels, above green's 240.
  EXPECT_EQ(h.dominant(), 0xF8F8F8u);
}

}  // namespace
}  // namespace quillmar::image
