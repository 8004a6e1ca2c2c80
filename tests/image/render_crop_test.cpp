#include "image/render_crop.h"

#include <gtest/gtest.h>

#include "image/image.h"
#include "image/jpeg_carry.h"
#include "platform/process.h"
#include "support/photo_fixtures.h"
#include "support/temp_dir.h"

namespace quillmar::image {
namespace {

// 8x6 gradient: red 30*x, green 40*y, blue 7.
Pixels8 gradient(int channels = 3) {
  Pixels8 p{8, 6, channels, {}};
  for (uint32_t y = 0; y < 6; ++y)
    for (uint32_t x = 0; x < 8; ++x) {
      p.data.push_back(static_cast<uint8_t>(30 * x));
      p.data.push_back(static_cast<uint8_t>(40 * y));
      p.data.push_back(7);
      if (channels == 4) p.data.push_back(255);
    }
  return p;
}

std::vector<int> at(const Pixels8& p, uint32_t x, uint32_t y) {
  std::vector<int> out;
  for (int c = 0; c < p.channels; ++c)
    out.push_back(p.data[(size_t(y) * p.width + x) * p.channels + c]);
  return out;
}

PhotoCrop crop(float x, float y, float w, float h, float deg) {
  return {"p", x, y, w, h, deg};
}

TEST(RenderCrop, StraightensAboutTheExactCentreWithBlackFill) {
  Pixels8 out = render_crop(gradient(), crop(0, 0, 1, 1, 10));
  ASSERT_EQ(out.width, 8u);
  ASSERT_EQ(out.height, 6u);
  ASSERT_EQ(out.channels, 4);
  EXPECT_EQ(at(out, 4, 3), (std::vector<int>{120, 120, 7, 255}));  // the centre maps onto itself
  // (5,3) samples xs = 4 + cos 10° = 4.9848, ys = 3 + sin 10° = 3.1736:
  //   red   upper = lower = trunc(0.9848*150 + 0.0152*120) = 149
  //   green upper 120, lower 160, trunc(0.1736*160 + 0.8264*120) = 126
  EXPECT_EQ(at(out, 5, 3), (std::vector<int>{149, 126, 7, 255}));
  // The centre row rises to the right: its right side shows rows below the centre.
  EXPECT_LT(at(out, 2, 3)[1], 120);
  // Samples within one pixel of the right or bottom border are fill, so both edges show it,
  // as do the four corners.
  const std::vector<int> fill = {0, 0, 0, 255};
  int right = 0, bottom = 0;
  for (uint32_t y = 0; y < 6; ++y) right += at(out, 7, y) == fill;
  for (uint32_t x = 0; x < 8; ++x) bottom += at(out, x, 5) == fill;
  EXPECT_GT(right, 0);
  EXPECT_GT(bottom, 0);
  for (auto [x, y] : {std::pair(0u, 0u), std::pair(7u, 0u), std::pair(0u, 5u), std::pair(7u, 5u)})
    EXPECT_EQ(at(out, x, y), fill) << x << "," << y;
  // At 0 degrees the same picture keeps its pixels and its RGB format.
  Pixels8 level = render_crop(gradient(), crop(0, 0, 1, 1, 0.0f));
  EXPECT_EQ(level.channels, 3);
  EXPECT_EQ(level.data, gradient().data);
}

TEST(RenderCrop, RectanglesFollowTheClampAndRoundRules) {
  struct Case {
    PhotoCrop c;
    uint32_t w, h;
    int channels;
    int first_red;  // red of the answer's top-left pixel, -1 when it has none
  };
  const Case cases[] = {
      {crop(0, 0, 1, 1, 0.005f), 8, 6, 3, 0},      // identity
      {crop(0, 0, 0.5f, 1, 0.005f), 4, 6, 3, 0},   // no straighten below 0.01
      {crop(0.75f, 0, 0.5f, 1, 0), 2, 6, 3, 180},  // cut at the right border
      {crop(0, 0, 0.3125f, 0.5f, 0), 3, 3, 3, 0},  // 2.5 rounds away from zero
      {crop(0.5f, 0.5f, 0, 0, 0), 1, 1, 3, 120},   // width 0 is at least one pixel
      {crop(-0.5f, 0, 2, 1, 0), 8, 6, 3, 0},       // clamped into the image
      {crop(1, 0, 0.5f, 1, 0), 0, 6, 3, -1},       // left edge on the right border
      {crop(0, 1, 1, 0.5f, 0), 8, 0, 3, -1},
      {crop(0, 0, 0.5f, 0.5f, 80), 4, 3, 4, 0},  // 80 turns by 45, fill at the corner
  };
  for (auto& c : cases) {
    Pixels8 out = render_crop(gradient(), c.c);
    EXPECT_EQ(out.width, c.w) << c.c.crop_x << "," << c.c.crop_w;
    EXPECT_EQ(out.height, c.h) << c.c.crop_y << "," << c.c.crop_h;
    EXPECT_EQ(out.channels, c.channels);
    EXPECT_EQ(out.data.size(), size_t(out.width) * out.height * out.channels);
    if (c.first_red >= 0 && !out.data.empty()) {
      EXPECT_EQ(out.data[0], c.first_red);
    }
  }
  EXPECT_EQ(render_crop(gradient(4), crop(0, 0, 0.5f, 1, 0)).channels, 4);  // format kept
}

TEST(JpegCarrying, KeepsOrientationAndIccProfile) {
  if (!testing::have_exiftool()) GTEST_SKIP() << "exiftool not installed";
  testing::TempDir dir;
  // A minimal ICC profile: 128-byte header (size, "acsp") and an empty tag table.
  std::string icc(132, '\0');
  icc[3] = static_cast<char>(132);
  icc.replace(36, 4, "acsp");
  icc.replace(12, 4, "mntr");
  icc.replace(16, 4, "RGB ");
  Pixels8 cropped = render_crop(gradient(), crop(0, 0, 0.5f, 0.5f, 0));
  auto jpeg = encode_jpeg_carrying(cropped, 92, {6, icc});
  ASSERT_TRUE(jpeg) << jpeg.error().chain();
  auto path = dir / "out.jpg";
  testing::write_file(path, *jpeg);

  // The JFIF header leads, then the EXIF block, then the profile, then the encoder's tables.
  EXPECT_EQ(testing::jpeg_head_markers(*jpeg, 5),
            (std::vector<std::string>{"SOI", "APP0 JFIF", "APP1 Exif", "APP2 ICC_PROFILE", "DQT"}));
  EXPECT_EQ(jpeg->substr(2, 18), jfif_segment());

  auto tags = platform::run_process(
      "exiftool", {"-n", "-s3", "-Orientation", "-ImageWidth", "-JFIF:JFIFVersion",
                   "-JFIF:ResolutionUnit", "--", path.string()});
  ASSERT_TRUE(tags && tags->success());
  EXPECT_EQ(tags->stdout_text, "6\n4\n1 1\n0\n");
  auto blob = platform::run_process("exiftool", {"-b", "-ICC_Profile", "--", path.string()});
  ASSERT_TRUE(blob && blob->success());
  EXPECT_EQ(blob->stdout_text, icc);
  auto look = read_carried_look(path);
  EXPECT_EQ(look.orientation, 6u);
  EXPECT_EQ(look.icc_profile, icc);

  // As stored: the pixels keep the stored grid; 4:4:4 keeps the size exact.
  auto decoded = decode_image_file_as(path, "jpeg", 1000);
  ASSERT_TRUE(decoded);
  auto px = to_rgb8_as_stored(*decoded);
  ASSERT_TRUE(px);
  EXPECT_EQ(px->width, 4u);
  EXPECT_EQ(px->height, 3u);
  EXPECT_FALSE(encode_jpeg_carrying(render_crop(gradient(), crop(1, 0, 1, 1, 0)), 92, {}));
}

TEST(DecodeImageFileAs, UsesTheNamedLoaderAndChecksTheSizeFirst) {
  testing::TempDir dir;
  testing::write_test_photo(dir / "png.jpg", 40, 30, testing::PhotoFormat::Png);
  testing::write_test_photo(dir / "big.jpg", 40, 30);
  EXPECT_FALSE(decode_image_file_as(dir / "png.jpg", "jpeg", 0));
  auto big = decode_image_file_as(dir / "big.jpg", "jpeg", 1199);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().outermost(), "image too large: 40x30");
  EXPECT_TRUE(decode_image_file_as(dir / "big.jpg", "jpeg", 1200));
  EXPECT_TRUE(decode_image_file_as(dir / "png.jpg", "png", 0));
  // The byte limit counts the file's own samples: 40 x 30 x 3 bands of one byte.
  EXPECT_FALSE(decode_image_file_as(dir / "big.jpg", "jpeg", 0, 3599));
  EXPECT_TRUE(decode_image_file_as(dir / "big.jpg", "jpeg", 0, 3600));
}

}  // namespace
}  // namespace quillmar::image
