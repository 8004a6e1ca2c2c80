// The tap sampler: the patch around a tap on generated pixel grids, and the command on real
// files (an EXIF-rotated JPEG tagged by exiftool, broken and missing files).

#include "commands/jobs/team_color_sample.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/process.h"
#include "support/command_fixture.h"

namespace quillmar {

using namespace quillmar::commands;
namespace {

namespace fs = std::filesystem;

// Pixel (x, y) holds (x % 256, y % 256, x / 256 * 16 + y / 256), so a copied pixel tells where
// it came from.
image::RgbPixels coordinate_grid(uint32_t w, uint32_t h) {
  image::RgbPixels px;
  px.width = w;
  px.height = h;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      px.data.insert(px.data.end(),
                     {uint8_t(x % 256), uint8_t(y % 256), uint8_t(x / 256 * 16 + y / 256)});
  return px;
}

std::pair<uint32_t, uint32_t> origin_of(const uint8_t* p) {
  return {p[0] + (p[2] / 16) * 256u, p[1] + (p[2] % 16) * 256u};
}

TEST(TapPatch, GeometryTable) {
  struct Case {
    uint32_t w, h;
    double xf, yf;
    uint32_t x0, x1, y0, y1;  // inclusive last column and row
  };
  std::vector<Case> cases = {
      {100, 100, 0, 0, 0, 7, 0, 7},
      {100, 100, 1, 1, 92, 99, 92, 99},
      {800, 600, 0.5, 0.5, 385, 414, 285, 314},
      {100, 100, -0.5, 7, 0, 7, 92, 99},
      {1, 1, 0.5, 0.5, 0, 0, 0, 0},
      {3000, 40, 0.25, 0.5, 742, 757, 12, 27},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " at " << c.xf << "," << c.yf);
    auto grid = coordinate_grid(c.w, c.h);
    commands::TapPatch p = tap_patch(c.w, c.h, c.xf, c.yf);
    auto pixels = commands::copy_patch(grid, p);
    uint32_t pw = c.x1 - c.x0 + 1, ph = c.y1 - c.y0 + 1;
    ASSERT_EQ(pixels.size(), size_t(pw) * ph * 3);
    EXPECT_EQ(origin_of(&pixels[0]), std::pair(c.x0, c.y0));
    EXPECT_EQ(origin_of(&pixels[(size_t(pw) - 1) * 3]), std::pair(c.x1, c.y0));
    EXPECT_EQ(origin_of(&pixels[pixels.size() - 3]), std::pair(c.x1, c.y1));
  }
}

class SamplePointTest : public testing::CommandFixture {
 protected:
  Result<Json> sample(const fs::path& file, double xf, double yf) {
    return call(commands::cmd_team_color_sample_point, "team_color_sample_point",
                {{"path", file.string()}, {"xFrac", xf}, {"yFrac", yf}});
  }
  // A w x h JPEG whose left half is `left` and right half `right`.
  fs::path halves(const std::string& name, uint32_t w, uint32_t h, std::array<uint8_t, 3> left,
                  std::array<uint8_t, 3> right) {
    image::RgbPixels px;
    px.width = w;
    px.height = h;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const auto& c = x < w / 2 ? left : right;
        px.data.insert(px.data.end(), c.begin(), c.end());
      }
    auto img = image::image_from_rgb8(std::move(px));
    EXPECT_TRUE(img);
    auto jpeg = image::encode_jpeg(*img, 95);
    EXPECT_TRUE(jpeg);
    fs::path file = dir() / name;
    std::ofstream(file, std::ios::binary) << *jpeg;
    return file;
  }
};

TEST_F(SamplePointTest, SamplesTheStoredPixelGrid) {
  fs::path file = halves("rotated.jpg", 400, 200, {255, 0, 0}, {0, 0, 255});
  auto tagged = platform::run_process(
      "exiftool", {"-q", "-overwrite_original", "-Orientation#=6", "--", file.string()});
  ASSERT_TRUE(tagged && tagged->success());
  // Shown upright the photo is 200 x 400 with red on top; as stored, (0.9, 0.1) is blue.
  auto blue = sample(file, 0.9, 0.1);
  ASSERT_TRUE(blue) << blue.error().chain();
  EXPECT_EQ(*blue, 0x0808F8);
  EXPECT_EQ(*sample(file, 0.1, 0.9), 0xF80808);
  EXPECT_EQ(*sample(file, -3, 0.5), 0xF80808);

  fs::path skin = halves("skin.jpg", 64, 64, {200, 170, 160}, {200, 170, 160});
  auto none = sample(skin, 0.5, 0.5);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().chain(), "couldn't read a color there — tap the shirt, not skin");
}

TEST_F(SamplePointTest, UnreadableFilesSayWhy) {
  std::ofstream(dir() / "text.jpg") << "not a photo at all";
  std::ofstream(dir() / "empty.png");
  std::ofstream(dir() / "broken.nef") << "not a raw file";
  // Cut short below the tapped rows: the whole photo is decoded, so the damage still counts.
  fs::path whole = halves("whole.jpg", 400, 200, {255, 0, 0}, {0, 0, 255});
  std::string bytes = testing::read_file(whole);
  std::ofstream(dir() / "cut.jpg", std::ios::binary) << bytes.substr(0, bytes.size() * 6 / 10);
  ASSERT_TRUE(sample(whole, 0.1, 0.1));
  for (const char* name : {"missing.jpg", "text.jpg", "empty.png", "broken.nef", "cut.jpg"}) {
    auto r = sample(dir() / name, 0.1, 0.1);
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(r.error().chain().starts_with("couldn't open the photo: ")) << r.error().chain();
  }
  auto bad = call(commands::cmd_team_color_sample_point, "team_color_sample_point",
                  {{"path", "/x.jpg"}, {"xFrac", "0.5"}, {"yFrac", 0.5}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().chain(),
            "invalid args `xFrac` for command `team_color_sample_point`: invalid type: string "
            "\"0.5\", expected f64");
}

}  // namespace
}  // namespace quillmar
