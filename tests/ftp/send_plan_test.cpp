// What the send job decides per file, and the watermark's placement and blend, as tables.

#include "ftp/send_plan.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ftp/watermark.h"
#include "support/temp_dir.h"

namespace quillmar::ftp {
namespace {

image::PhotoCrop crop_of(float x, float y, float w, float h, float deg) {
  return image::PhotoCrop{"p", x, y, w, h, deg};
}

TEST(SendPlan, RouteTable) {
  // Every value is slightly off a full, untilted frame, by less than 0.001 for the edges and 0.01
  // for the angle, and must still count as no crop. The 0.02 tilt below is already a real one.
  const auto identity = crop_of(0.0009f, 0, 1.0009f, 0.9991f, 0.009f);
  const auto real = crop_of(0.1f, 0, 0.5f, 1, 0);
  const auto tilted = crop_of(0, 0, 1, 1, 0.02f);
  struct Case {
    const char* path;
    std::optional<image::PhotoCrop> crop;
    int64_t limit;
    SendRoute route;
  };
  // Only a JPEG name combined with a real crop or a positive limit leads to re-encoding. Zero and
  // negative limits mean no limit. The extension is compared without regard to case and only its
  // last part counts, so "a.jpg.cr2" is copied; so is ".jfif". The photo's size plays no part
  // here: even a limit of 1 is decided from the name alone.
  const Case cases[] = {
      {"/p/a.jpg", std::nullopt, 0, SendRoute::ByteCopy},
      {"/p/a.jpg", identity, 0, SendRoute::ByteCopy},
      {"/p/a.jpg", identity, -5, SendRoute::ByteCopy},
      {"/p/a.jpg", real, 0, SendRoute::ReEncode},
      {"/p/a.jpg", tilted, 0, SendRoute::ReEncode},
      {"/p/a.tif", real, 0, SendRoute::ByteCopy},
      {"/p/a.png", std::nullopt, 2048, SendRoute::ByteCopy},
      {"/p/IMG_1.JPG", std::nullopt, 1, SendRoute::ReEncode},
      {"/p/a.JpEg", std::nullopt, 1, SendRoute::ReEncode},
      {"/p/a.jpe", std::nullopt, 1, SendRoute::ReEncode},
      {"/p/IMG_1.jfif", std::nullopt, 1000, SendRoute::ByteCopy},
      {"/p/a.jpg.cr2", real, 1000, SendRoute::ByteCopy},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_route(c.path, c.crop, c.limit), c.route) << c.path << " " << c.limit;
}

TEST(SendPlan, RemoteNames) {
  struct Case {
    std::string path;
    std::optional<std::string> name;
  };
  // A path yields no name when it ends in a slash, is empty, ends in ".." or has a last part that
  // is not valid UTF-8, such as the byte 0xff. Valid non-ASCII names pass unchanged.
  const Case cases[] = {
      {"/photos/IMG_1.JPG", "IMG_1.JPG"},
      {"IMG_2.jpg", "IMG_2.jpg"},
      {"/photos/é.jpg", "é.jpg"},
      {"/photos/", std::nullopt},
      {"", std::nullopt},
      {"/photos/..", std::nullopt},
      {"/photos/bad\xff.jpg", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(remote_name(c.path), c.name) << c.path;
}

TEST(SendPlan, LongEdgeLimit) {
  struct Case {
    image::Size in;
    int64_t limit;
    image::Size out;
  };
  // Both edges are scaled by the same factor and cut down to whole pixels: 4000 * 2048 / 6000 =
  // 1365.3 gives 1365. The long edge may land just under the limit, as 3001 does with 999 for a
  // limit of 1000. For 5000 x 2 the short edge would be 0.04 and is raised to 1.
  const Case cases[] = {
      {{3001, 2000}, 1000, {999, 666}},
      {{6000, 4000}, 2048, {2048, 1365}},
      {{4000, 6000}, 2048, {1365, 2048}},
      {{2000, 1000}, 2000, {2000, 1000}},  // within the limit: unchanged
      {{2000, 1000}, 0, {2000, 1000}},
      {{2000, 1000}, -1, {2000, 1000}},
      {{5000, 2}, 100, {100, 1}},  // never below one pixel
      {{1001, 1001}, 1000, {1000, 1000}},
  };
  for (const auto& c : cases) {
    image::Size got = limited_size(c.in, c.limit);
    EXPECT_EQ(got, c.out) << c.in.width << "x" << c.in.height << " @" << c.limit << " gave "
                          << got.width << "x" << got.height;
  }
}

TEST(SendPlan, SidecarPrefersTheStem) {
  testing::TempDir dir;
  // The content does not matter; the lookup goes by name and file type.
  auto touch = [&](const std::string& name) { std::ofstream(dir.path() / name) << "x"; };
  const std::string raw = (dir.path() / "IMG_1.CR2").string();
  touch("IMG_1.CR2");
  // The checks build on each other: each touch adds a file to the same folder, so their order
  // matters.
  EXPECT_EQ(find_sidecar(raw), std::nullopt);
  touch("IMG_1.CR2.xmp");
  EXPECT_EQ(find_sidecar(raw), dir.path() / "IMG_1.CR2.xmp");
  touch("IMG_1.xmp");
  // Both sidecars exist now, and the one that replaces the extension wins over the one that
  // appends to it.
  EXPECT_EQ(find_sidecar(raw), dir.path() / "IMG_1.xmp");
  // A folder with the sidecar's name does not count; a leading dot is not an extension.
  std::filesystem::create_directory(dir.path() / "IMG_2.xmp");
  touch("IMG_2.xmp.xmp");
  EXPECT_EQ(find_sidecar((dir.path() / "IMG_2.xmp").string()), dir.path() / "IMG_2.xmp.xmp");
  touch(".hidden.xmp");
  EXPECT_EQ(find_sidecar((dir.path() / ".hidden").string()), dir.path() / ".hidden.xmp");
  // Joining an empty name leaves a path that ends in a slash, so there is no file name to look
  // for.
  EXPECT_EQ(find_sidecar((dir.path() / "").string()), std::nullopt);
}

TEST(Watermark, Placement) {
  struct Case {
    const char* position;
    uint32_t photo_w, photo_h, mark_w, mark_h;
    int64_t x, y;
  };
  // The margin is 2 % of the photo's longer edge, rounded; the 400 x 1000 portrait also gets 20.
  // Bottom-right on 1000 x 400 is 1000 - 100 - 20 = 880 and 400 - 50 - 20 = 330. Unknown names,
  // including ones in another letter case, fall back to bottom-right. A mark wider than the photo
  // gets a negative offset: 400 - 500 - 20 = -120.
  const Case cases[] = {
      // 8 x 6 photo: margin round(0.16) = 0.
      {"top-left", 8, 6, 4, 4, 0, 0},
      {"top-right", 8, 6, 4, 4, 4, 0},
      {"bottom-left", 8, 6, 4, 4, 0, 2},
      {"bottom-right", 8, 6, 4, 4, 4, 2},
      {"center", 8, 6, 4, 4, 2, 1},
      {"Top-Left", 8, 6, 4, 4, 4, 2},
      {"middle", 8, 6, 4, 4, 4, 2},
      {"center", 8, 6, 11, 4, -1, 1},  // (8 - 11) / 2 truncates toward zero
      // 1000 x 400: margin 20.
      {"top-left", 1000, 400, 100, 50, 20, 20},
      {"bottom-right", 1000, 400, 100, 50, 880, 330},
      {"top-right", 400, 1000, 500, 50, -120, 20},
  };
  for (const auto& c : cases) {
    auto at = mark_offset(c.position, c.photo_w, c.photo_h, c.mark_w, c.mark_h);
    EXPECT_EQ(at.x, c.x) << c.position << " " << c.photo_w << "x" << c.photo_h;
    EXPECT_EQ(at.y, c.y) << c.position << " " << c.photo_w << "x" << c.photo_h;
  }
}

// An 8 x 6 RGBA photo: the top three rows opaque (200, 100, 50), the bottom three half
// transparent; a 4 x 4 mark (0, 255, 100) whose columns have alpha 0, 128, 255, 128.
image::Pixels8 photo_8x6() {
  image::Pixels8 p{8, 6, 4, {}};
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x)
      p.data.insert(p.data.end(), {200, 100, 50, uint8_t(y < 3 ? 255 : 128)});
  return p;
}
image::Pixels8 mark_4x4() {
  image::Pixels8 m{4, 4, 4, {}};
  const uint8_t alpha[4] = {0, 128, 255, 128};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) m.data.insert(m.data.end(), {0, 255, 100, alpha[x]});
  return m;
}
std::vector<uint8_t> px(const image::Pixels8& p, int x, int y) {
  // Rows are stored one after another with four bytes per pixel: (3, 1) in the 8 pixel wide photo
  // starts at byte (8 + 3) * 4 = 44.
  auto at = p.data.begin() + (y * p.width + x) * 4;
  return {at, at + 4};
}

TEST(Watermark, StraightAlphaOverWithClipping) {
  const std::vector<uint8_t> photo_opaque{200, 100, 50, 255}, photo_half{200, 100, 50, 128};
  const std::vector<uint8_t> full_mark{0, 255, 100, 255};
  // Hand-computed: c = (cm*fa + cp*ba*(1-fa)) / A, A = fa + ba - fa*ba, bytes truncated.
  const std::vector<uint8_t> half_over_opaque{99, 177, 75, 255}, half_over_half{66, 203, 83, 191};

  auto photo = photo_8x6();
  composite_over(photo, mark_4x4(), {2, 1});  // covers x 2..5, y 1..4
  EXPECT_EQ(px(photo, 2, 1), photo_opaque);   // alpha 0 keeps the photo
  // The mark's second column has alpha 128, so red is 200 * (1 - 128/255) = 99.6, cut to 99, and
  // green is 128 + 49.8 = 177.8, cut to 177.
  EXPECT_EQ(px(photo, 3, 1), half_over_opaque);
  EXPECT_EQ(px(photo, 4, 2), full_mark);
  EXPECT_EQ(px(photo, 5, 2), half_over_opaque);
  // Row 3 is the first half-transparent one. The combined alpha is 0.502 + 0.502 - 0.252 = 0.752,
  // or 191.75 of 255, stored as 191; red is 50 / 0.752 = 66.5, stored as 66.
  EXPECT_EQ(px(photo, 3, 3), half_over_half);
  // An opaque mark pixel also replaces the photo's alpha, so the result is 255 and not 128.
  EXPECT_EQ(px(photo, 4, 4), full_mark);
  EXPECT_EQ(px(photo, 2, 4), photo_half);
  EXPECT_EQ(px(photo, 6, 1), photo_opaque);  // outside the mark
  EXPECT_EQ(px(photo, 3, 5), photo_half);

  // Hanging off the top-left corner: only the mark's bottom-right 2 x 2 lands, at 0..1.
  photo = photo_8x6();
  composite_over(photo, mark_4x4(), {-2, -2});
  // The mark's pixel (2, 2) lands here, in its opaque column; (3, 3) lands on (1, 1) with alpha
  // 128.
  EXPECT_EQ(px(photo, 0, 0), full_mark);
  EXPECT_EQ(px(photo, 1, 1), half_over_opaque);
  EXPECT_EQ(px(photo, 2, 0), photo_opaque);
  EXPECT_EQ(px(photo, 0, 2), photo_opaque);

  // Entirely outside: nothing changes.
  photo = photo_8x6();
  // The first three offsets put the mark edge to edge with the photo, where an off-by-one in the
  // clipping would touch a pixel; the last lies further out.
  for (MarkOffset at : {MarkOffset{8, 0}, MarkOffset{0, 6}, MarkOffset{-4, 0}, MarkOffset{0, -9}}) {
    composite_over(photo, mark_4x4(), at);
    EXPECT_EQ(photo.data, photo_8x6().data) << at.x << "," << at.y;
  }
}

TEST(Watermark, OpacityScalesAlpha) {
  struct Case {
    int64_t opacity;
    std::vector<uint8_t> alphas;  // of 0, 128, 255, 128
  };
  // An opacity above 100 counts as 100. Scaled alphas are rounded, not cut as in the blend: at 1
  // %, 2.55 becomes 3 and 1.28 becomes 1.
  const Case cases[] = {
      {100, {0, 128, 255, 128}},
      {150, {0, 128, 255, 128}},
      {50, {0, 64, 128, 64}},  // round(127.5) is 128
      {1, {0, 1, 3, 1}},
  };
  for (const auto& c : cases) {
    auto mark = mark_4x4();
    fade_mark(mark, c.opacity);
    std::vector<uint8_t> got;
    // The rows of the mark are alike, so the alpha bytes of the first row are enough.
    for (int x = 0; x < 4; ++x) got.push_back(px(mark, x, 0)[3]);
    EXPECT_EQ(got, c.alphas) << c.opacity;
  }
}

}  // namespace
}  // namespace quillmar::ftp
