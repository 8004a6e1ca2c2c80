// The tool's photo decoder: chosen by extension alone, case-blind; pixels as stored in 8-bit
// RGB, deeper and grey samples converted.

#include "tools/dunmark/photo.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include "image/vips_runtime.h"
#include "support/photo_fixtures.h"
#include "support/temp_dir.h"

namespace quillmar::dunmark {
namespace {

TEST(DunmarkPhoto, FormatByExtensionAlone) {
  struct Case {
    const char* path;
    const char* format;  // or the message
  };
  for (const Case& c : {Case{"a.jpg", "jpeg"}, Case{"dir.x/A.JPEG", "jpeg"}, Case{"b.Jfif", "jpeg"},
                        Case{"c.png", "png"}, Case{"c.APNG", "png"}, Case{"d.webp", "webp"},
                        Case{"e.gif", "The image format Gif is not supported"},
                        Case{"e.TIF", "The image format Tiff is not supported"},
                        Case{"e.exr", "The image format OpenExr is not supported"},
                        Case{"e.pgm", "The image format Pnm is not supported"},
                        Case{"e.ff", "The image format Farbfeld is not supported"},
                        Case{"noext", "The image format could not be determined"},
                        Case{".jpg", "The image format could not be determined"},
                        Case{"f.heic", "The image format could not be determined"}}) {
    auto f = photo_format(c.path);
    EXPECT_EQ(f ? *f : f.error().outermost(), c.format) << c.path;
  }
}

TEST(DunmarkPhoto, DecodesAsStoredToRgb8) {
  testing::TempDir dir;
  // A PNG named .jpg goes to the JPEG loader and fails with its message.
  testing::write_test_photo(dir / "png.jpg", 8, 6, testing::PhotoFormat::Png);
  auto wrong = decode_photo((dir / "png.jpg").string());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().outermost().find('\n'), std::string::npos);
  EXPECT_FALSE(wrong.error().outermost().empty());

  // 16-bit grey: every channel gets the sample scaled to 8 bits.
  image::ensure_vips_started();
  std::vector<uint16_t> grey(4 * 3, 0x8080);
  VipsImage* vi =
      vips_image_new_from_memory_copy(grey.data(), grey.size() * 2, 4, 3, 1, VIPS_FORMAT_USHORT);
  ASSERT_TRUE(vi);
  vi->Type = VIPS_INTERPRETATION_GREY16;
  const std::string path = (dir / "grey16.PNG").string();
  ASSERT_EQ(vips_pngsave(vi, path.c_str(), nullptr), 0);
  g_object_unref(vi);
  auto px = decode_photo(path);
  ASSERT_TRUE(px) << px.error().outermost();
  EXPECT_EQ(px->width, 4u);
  EXPECT_EQ(px->height, 3u);
  ASSERT_EQ(px->data.size(), 4u * 3 * 3);
  EXPECT_EQ(px->data[0], 0x80);
  EXPECT_EQ(px->data[1], 0x80);
  EXPECT_EQ(px->data[2], 0x80);
}

}  // namespace
}  // namespace quillmar::dunmark
