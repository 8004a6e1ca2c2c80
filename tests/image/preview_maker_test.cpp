/*
 * Checks how photos are scaled down to JPEG files, first the size arithmetic and then real files
 * written to a temporary folder. The usual path is to write a fixture photo, make the output and
 * decode it again, so size, colours and band count come from the file and not from the return
 * value alone. The size that make_preview returns is that of the upright source, while the edge
 * limit shows only in the decoded output. Failures come back as text with a fixed prefix that says
 * which step failed. Tests that need exiftool skip when it is not installed.
 */
#include "image/preview_maker.h"

#include <gtest/gtest.h>

#include "image/fit.h"
#include "image/make_derivatives.h"
#include "platform/process.h"
#include "support/photo_fixtures.h"
#include "support/temp_dir.h"

namespace quillmar::image {
namespace {

using testing::decoded_info;
using testing::exiftool_write;
using testing::PhotoFormat;
using testing::quadrant_colour_at;
using testing::TempDir;
using testing::write_test_photo;

// The lookup result is dereferenced unchecked, so a test may call this only after its
// have_exiftool() skip.
std::filesystem::path exiftool() {
  return *platform::find_on_path("exiftool");
}

TEST(FitSize, FitsTheLongEdgeWithoutEnlarging) {
  struct Case {
    Size in;
    uint32_t edge;
    Size out;
  };
  // The short edge is rounded to the nearest pixel: 4000 * 2560 / 6000 = 1706.67 gives 1707, and
  // 4000 * 2048 / 6000 = 1365.33 gives 1365. The 10000x10 strip scales to 0.512 rows and must
  // still have one. A long edge equal to the limit, as in 512x300, comes back unchanged.
  const Case cases[] = {
      {{6000, 4000}, 2560, {2560, 1707}}, {{4000, 6000}, 512, {341, 512}},
      {{2000, 2000}, 2560, {2000, 2000}}, {{10000, 10}, 512, {512, 1}},
      {{6000, 4000}, 2048, {2048, 1365}}, {{2048, 1365}, 512, {512, 341}},
      {{400, 300}, 512, {400, 300}},      {{512, 300}, 512, {512, 300}},
  };
  for (auto& c : cases) {
    Size got = fit_size(c.in, c.edge);
    EXPECT_EQ(got, c.out) << c.in.width << "x" << c.in.height << " @" << c.edge << " -> "
                          << got.width << "x" << got.height;
  }
}

TEST(MakePreview, AppliesEveryExifOrientation) {
  if (!testing::have_exiftool()) GTEST_SKIP() << "exiftool not installed";
  TempDir dir;
  // Colours at the output's top-left and top-right corners for orientations 1..8.
  const char* expected[] = {"RG", "GR", "WB", "BW", "RB", "BR", "WG", "GW"};
  // The edits are gathered first so that one exiftool_write_each call tags all eight files.
  std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> jobs;
  for (uint32_t o = 1; o <= 8; ++o) {
    auto src = dir / ("o" + std::to_string(o) + ".jpg");
    write_test_photo(src, 80, 40);
    jobs.push_back({src, {"-Orientation#=" + std::to_string(o)}});
  }
  testing::exiftool_write_each(jobs);
  for (uint32_t o = 1; o <= 8; ++o) {
    auto src = dir / ("o" + std::to_string(o) + ".jpg");
    auto dst = dir / ("o" + std::to_string(o) + "-out.jpg");
    auto size = make_preview(src, dst, std::nullopt, 2048, 90);
    ASSERT_TRUE(size) << size.error();
    // Orientations 5 to 8 swap the axes, so the stored 80x40 comes out as 40x80. The limit of 2048
    // is far above both edges, which keeps scaling out of this test.
    Size want = o >= 5 ? Size{40, 80} : Size{80, 40};
    EXPECT_EQ(*size, want) << "orientation " << o;
    auto info = decoded_info(dst);
    EXPECT_EQ(info.width, want.width);
    EXPECT_EQ(info.height, want.height);
    // The eight expected pairs all differ, so two corners are enough to tell the orientations
    // apart. The stored quadrants are R G above B W; orientation 6 turns them clockwise, which
    // brings B to the top left and R to the top right, hence "BR". Sampling at 10% and 90% stays
    // well inside a quadrant, away from the blurred borders between colours.
    std::string corners = {quadrant_colour_at(dst, 0.1, 0.1), quadrant_colour_at(dst, 0.9, 0.1)};
    EXPECT_EQ(corners, expected[o - 1]) << "orientation " << o;
  }
}

TEST(MakePreview, DecodesPngWebpAndJpegByContent) {
  TempDir dir;
  struct Case {
    const char* name;
    PhotoFormat format;
  };
  const Case cases[] = {{"a.png", PhotoFormat::PngWithAlpha},
                        {"b.webp", PhotoFormat::Webp},
                        {"c.jpg", PhotoFormat::Png},  // a PNG under a JPEG name
                        {"d.jpeg", PhotoFormat::Jpeg}};
  for (auto& c : cases) {
    write_test_photo(dir / c.name, 1200, 800, c.format);
    auto out = dir / (std::string(c.name) + ".out.jpg");
    auto size = make_preview(dir / c.name, out, std::nullopt, 600, 80);
    ASSERT_TRUE(size) << c.name << ": " << size.error();
    // The answer is the source's 1200x800 although the file written is 600x400; a caller that
    // needs the output's size has to derive it.
    EXPECT_EQ(*size, (Size{1200, 800})) << c.name;
    auto info = decoded_info(out);
    EXPECT_EQ(info.width, 600u) << c.name;
    EXPECT_EQ(info.height, 400u) << c.name;
    EXPECT_EQ(info.bands, 3) << c.name << ": alpha must be dropped";
    EXPECT_EQ(quadrant_colour_at(out, 0.9, 0.9), 'W') << c.name;
  }
}

TEST(MakePreview, BadFilesFailWithTheDecodeMessageAndLeaveNothing) {
  TempDir dir;
  write_test_photo(dir / "good.jpg", 300, 200);
  std::string good = testing::read_file(dir / "good.jpg");
  // The first 200 bytes keep the JPEG signature, so this case is a recognisable photo that ends
  // too early, unlike the text file, which has no image signature.
  testing::write_file(dir / "truncated.jpg", good.substr(0, 200));
  testing::write_file(dir / "empty.jpg", "");
  testing::write_file(dir / "text.jpg", "this is not a photo");
  for (const char* name : {"truncated.jpg", "empty.jpg", "text.jpg", "missing.jpg"}) {
    auto out = dir / (std::string(name) + ".out.jpg");
    auto size = make_preview(dir / name, out, std::nullopt, 512, 80);
    ASSERT_FALSE(size) << name;
    // rfind with position 0 is a starts-with test. The prefix and path are pinned, while the
    // reason after the colon is left open.
    EXPECT_EQ(size.error().rfind("decode " + (dir / name).string() + ": ", 0), 0u)
        << name << ": " << size.error();
    EXPECT_FALSE(std::filesystem::exists(out)) << name;
  }
}

TEST(MakePreview, WriteFailureNamesTheDestination) {
  TempDir dir;
  write_test_photo(dir / "a.jpg", 100, 100);
  // The source is a good photo, so the missing parent folder is what makes the call fail. It also
  // shows that make_preview does not create folders.
  auto dest = dir / "no-such-folder" / "a.jpg";
  auto size = make_preview(dir / "a.jpg", dest, std::nullopt, 512, 80);
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error().rfind("write " + dest.string() + ": ", 0), 0u) << size.error();
}

TEST(MakePreview, RawFilesUseTheEmbeddedJpegAndExiftoolOrientation) {
  if (!testing::have_exiftool()) GTEST_SKIP() << "exiftool not installed";
  TempDir dir;
  // A stand-in raw file: a photo whose only embedded image is its EXIF thumbnail.
  write_test_photo(dir / "thumb.jpg", 160, 120, PhotoFormat::Jpeg, 95);
  // The outer photo is 64x64 and the thumbnail 160x120, so the size of the result tells which of
  // the two was used. The orientation is set on the outer file: turning 160x120 by its value 6
  // gives 120x160.
  write_test_photo(dir / "raw.jpg", 64, 64);
  exiftool_write(dir / "raw.jpg",
                 {"-ThumbnailImage<=" + (dir / "thumb.jpg").string(), "-Orientation#=6"});
  std::filesystem::rename(dir / "raw.jpg", dir / "IMG_0001.NEF");
  auto out = dir / "raw-out.jpg";
  auto size = make_preview(dir / "IMG_0001.NEF", out, exiftool(), 2048, 80);
  ASSERT_TRUE(size) << size.error();
  EXPECT_EQ(*size, (Size{120, 160}));  // the thumbnail, turned; never enlarged
  EXPECT_EQ(decoded_info(out).width, 120u);

  // No embedded image: the one message for every failure of that path.
  write_test_photo(dir / "bare.NEF", 64, 64);
  // bare.NEF holds a perfectly decodable JPEG and is still refused, so the raw path does not fall
  // back to decoding the file itself.
  auto bare = make_preview(dir / "bare.NEF", dir / "bare-out.jpg", exiftool(), 2048, 80);
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error(), "no embedded preview in " + (dir / "bare.NEF").string() +
                              " and sips fallback failed: sips fallback is macOS-only");
  // A file on which no orientation was set counts as 1, which is upright.
  EXPECT_EQ(exiftool_orientation(exiftool(), dir / "bare.NEF"), 1u);
  EXPECT_EQ(exiftool_orientation(exiftool(), dir / "IMG_0001.NEF"), 6u);
}

TEST(MakeDerivatives, OneDecodeForBothSizesAndThumbFromExistingPreview) {
  TempDir dir;
  write_test_photo(dir / "big.jpg", 3000, 2000);
  DerivativeTarget preview{dir / "p.jpg", 1024, 80};
  DerivativeTarget thumb{dir / "t.jpg", 512, 80};
  // The last argument names an existing preview to work from; with none given, the source has to
  // be decoded.
  auto size = make_derivatives(dir / "big.jpg", std::nullopt, preview, thumb, std::nullopt);
  ASSERT_TRUE(size) << size.error();
  EXPECT_EQ(*size, (Size{3000, 2000}));
  // The expected thumb is computed from the preview's size, not from the source's. 3000x2000
  // becomes 1024x683, whose half height is 341.5, while scaling the source directly would give
  // 341.33, so the two routes can round to different heights.
  Size p = fit_size({3000, 2000}, 1024), t = fit_size(p, 512);
  EXPECT_EQ(decoded_info(dir / "p.jpg").width, p.width);
  EXPECT_EQ(decoded_info(dir / "p.jpg").height, p.height);
  EXPECT_EQ(decoded_info(dir / "t.jpg").width, t.width);
  EXPECT_EQ(decoded_info(dir / "t.jpg").height, t.height);

  // Only the thumb missing: made from the preview file; the source is not read.
  std::filesystem::remove(dir / "t.jpg");
  // With the source gone, an attempt to read it would fail the call.
  std::filesystem::remove(dir / "big.jpg");
  auto again = make_derivatives(dir / "big.jpg", std::nullopt, std::nullopt, thumb, dir / "p.jpg");
  ASSERT_TRUE(again) << again.error();
  // On this route the returned size is that of the preview file, 1024x683, and no longer the
  // photo's 3000x2000.
  EXPECT_EQ(*again, p);
  EXPECT_EQ(decoded_info(dir / "t.jpg").width, t.width);

  // A small photo is written at its own size for both outputs.
  write_test_photo(dir / "small.jpg", 400, 300);
  auto small =
      make_derivatives(dir / "small.jpg", std::nullopt, DerivativeTarget{dir / "sp.jpg", 2048, 80},
                       DerivativeTarget{dir / "st.jpg", 512, 80}, std::nullopt);
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(decoded_info(dir / "sp.jpg").width, 400u);
  EXPECT_EQ(decoded_info(dir / "st.jpg").height, 300u);
}

}  // namespace
}  // namespace quillmar::image
