// The delivery watermark on photos that viewers turn by their EXIF Orientation: after the turn
// (ImageMagick's -auto-orient) the mark sits where the position names and reads upright, for
// every orientation and position, while the file keeps its tag and stored-grid pixels.

#include <gtest/gtest.h>

#include "ftp/send_job.h"
#include "image/image.h"
#include "platform/process.h"
#include "support/photo_fixtures.h"
#include "support/temp_dir.h"

namespace quillmar::ftp {
namespace watermark_orientation_test {

constexpr uint32_t kStoredW = 300, kStoredH = 200;
// 20 % of the 300 px long edge: a 60 x 30 mark stays at its own size; margin 2 % = 6 px.
constexpr uint32_t kMarkW = 60, kMarkH = 30, kMargin = 6;

struct Box {
  int64_t x0 = -1, y0 = -1, x1 = -1, y1 = -1;  // inclusive; -1 when nothing was found
};

// Pixels that are not the photo's flat grey: where the mark landed.
Box marked_box(const image::RgbPixels& px) {
  Box b;
  for (int64_t y = 0; y < px.height; ++y)
    for (int64_t x = 0; x < px.width; ++x) {
      const uint8_t* p = &px.data[(y * px.width + x) * 3];
      if (std::abs(p[0] - 128) + std::abs(p[1] - 128) + std::abs(p[2] - 128) < 120) continue;
      if (b.x0 < 0 || x < b.x0) b.x0 = x;
      if (b.y0 < 0 || y < b.y0) b.y0 = y;
      b.x1 = std::max(b.x1, x);
      b.y1 = std::max(b.y1, y);
    }
  return b;
}

char colour_at(const image::RgbPixels& px, int64_t x, int64_t y) {
  const uint8_t* p = &px.data[(y * px.width + x) * 3];
  auto hi = [](uint8_t c) { return c > 200; };
  auto lo = [](uint8_t c) { return c < 60; };
  if (hi(p[0]) && lo(p[1]) && lo(p[2])) return 'R';
  if (lo(p[0]) && hi(p[1]) && lo(p[2])) return 'G';
  if (lo(p[0]) && lo(p[1]) && hi(p[2])) return 'B';
  if (hi(p[0]) && hi(p[1]) && hi(p[2])) return 'W';
  return '?';
}

// The colours at the middles of the box's quadrants, in reading order.
std::string quadrants(const image::RgbPixels& px, const Box& b) {
  const int64_t qw = (b.x1 - b.x0 + 1) / 4, qh = (b.y1 - b.y0 + 1) / 4;
  return {colour_at(px, b.x0 + qw, b.y0 + qh), colour_at(px, b.x1 - qw, b.y0 + qh),
          colour_at(px, b.x0 + qw, b.y1 - qh), colour_at(px, b.x1 - qw, b.y1 - qh)};
}

// Where the mark's top-left corner belongs on a displayed photo of `w` x `h`.
std::pair<int64_t, int64_t> expected_corner(const std::string& position, int64_t w, int64_t h) {
  const int64_t right = w - kMarkW - kMargin, bottom = h - kMarkH - kMargin;
  if (position == "top-left") return {kMargin, kMargin};
  if (position == "top-right") return {right, kMargin};
  if (position == "bottom-left") return {kMargin, bottom};
  if (position == "center") return {(w - kMarkW) / 2, (h - kMarkH) / 2};
  return {right, bottom};
}

TEST(WatermarkOrientation, PlacedAndUprightAsDisplayed) {
  ASSERT_TRUE(testing::have_exiftool());
  testing::TempDir tmp;
  // A flat grey photo on a 300 x 200 stored grid, once per orientation tag.
  image::RgbPixels grey{kStoredW, kStoredH, std::vector<uint8_t>(kStoredW * kStoredH * 3, 128)};
  auto jpeg = image::encode_jpeg(*image::image_from_rgb8(grey), 95);
  ASSERT_TRUE(jpeg);
  std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> tagging;
  for (uint32_t o = 1; o <= 8; ++o) {
    auto p = tmp / ("o" + std::to_string(o) + ".jpg");
    testing::write_file(p, *jpeg);
    tagging.push_back({p, {"-Orientation#=" + std::to_string(o)}});
  }
  testing::exiftool_write_each(tagging);
  // The mark's quadrants read red, green / blue, white when it is upright.
  const auto mark = tmp / "mark.png";
  testing::write_test_photo(mark, kMarkW, kMarkH, testing::PhotoFormat::Png);

  SendSettings s;
  s.jpeg_quality = 100;
  for (uint32_t o = 1; o <= 8; ++o) {
    const std::string source = (tmp / ("o" + std::to_string(o) + ".jpg")).string();
    const bool turned = o >= 5;
    const int64_t shown_w = turned ? kStoredH : kStoredW, shown_h = turned ? kStoredW : kStoredH;
    for (std::string position :
         {"top-left", "top-right", "bottom-left", "bottom-right", "center"}) {
      SCOPED_TRACE("orientation " + std::to_string(o) + ", " + position);
      s.watermark = {mark.string(), position, 100, 20};
      auto out = reencode_for_send(source, std::nullopt, s);
      ASSERT_TRUE(out) << out.error().chain();
      const auto sent = tmp / "sent.jpg", shown = tmp / "shown.png";
      testing::write_file(sent, *out);
      if (position == "top-left") {  // once per tag: the file stays as stored, tag kept
        EXPECT_EQ(testing::exiftool_read(sent, "Orientation"), o == 1 ? "" : std::to_string(o));
        EXPECT_EQ(testing::decoded_info(sent).width, kStoredW);
      }

      auto turn = platform::run_process("convert", {sent.string(), "-auto-orient", shown.string()});
      ASSERT_TRUE(turn && turn->success());
      auto decoded = image::decode_image_file(shown);
      ASSERT_TRUE(decoded);
      auto px = image::to_rgb8_as_stored(*decoded);
      ASSERT_TRUE(px);
      ASSERT_EQ(px->width, shown_w);
      const Box box = marked_box(*px);
      ASSERT_GE(box.x0, 0) << "no mark";
      const auto [x, y] = expected_corner(position, shown_w, shown_h);
      EXPECT_NEAR(box.x0, x, 1);
      EXPECT_NEAR(box.y0, y, 1);
      EXPECT_NEAR(box.x1 - box.x0 + 1, kMarkW, 2);
      EXPECT_NEAR(box.y1 - box.y0 + 1, kMarkH, 2);
      EXPECT_EQ(quadrants(*px, box), "RGBW");
    }
  }
}

}  // namespace watermark_orientation_test
}  // namespace quillmar::ftp
