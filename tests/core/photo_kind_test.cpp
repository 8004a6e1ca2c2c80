/*
 * Runs one table of file names, paths and bare extensions through classify_photo_extension and
 * compares each resulting kind, then checks the text that two of the kinds print as.
 */
#include "core/photo_kind.h"

#include <gtest/gtest.h>

namespace quillmar {
namespace {

TEST(PhotoKind, ClassifiesByTheTextAfterTheLastDot) {
  struct Case {
    const char* text;
    PhotoFileKind kind;
  };
  using K = PhotoFileKind;
  // Letter case is ignored, and a text without a dot is taken whole, so "JPG" is Direct and
  // "README" is Other. In "/shoot.v2/IMG_0001" the last dot sits in the folder name, which leaves
  // "v2/IMG_0001" and hence Other.
  const Case cases[] = {
      {"photo.JPEG", K::Direct},
      {"photo.Jfif", K::Direct},
      {"PHOTO.WEBP", K::Direct},
      {"a.HEIF", K::Direct},
      {"/x/y/a.jpe", K::Direct},
      {"archive.tar.png", K::Direct},
      {"JPG", K::Direct},
      {"tiff", K::Direct},
      {".tif", K::Direct},
      {"x.3FR", K::Raw},
      {"x.X3F", K::Raw},
      {"x.IIQ", K::Raw},
      {"x.SR2", K::Raw},
      {"x.SRW", K::Raw},
      {"IMG_1.CR3", K::Raw},
      {"nef", K::Raw},
      {"/a/b.dng", K::Raw},
      {"a.gif", K::Other},
      {"a.bmp", K::Other},
      {"a.jp2", K::Other},
      {"a.jxl", K::Other},
      {"a.avif", K::Other},
      {"a.raw", K::Other},
      {"a.crw", K::Other},
      {"a.mrw", K::Other},
      {"a.xmp", K::Other},
      {"a.NEF.xmp", K::Other},
      {"", K::Other},
      {"README", K::Other},
      {"photo.", K::Other},
      {"/shoot.v2/IMG_0001", K::Other},
      {"a.jpegg", K::Other},
      {"a.jp", K::Other},
      {"a.JPÉG", K::Other},
      {"a.\xc3\x89PG", K::Other},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classify_photo_extension(c.text), c.kind) << '"' << c.text << '"';
  EXPECT_EQ(photo_kind_text(K::Direct), "direct");
  EXPECT_EQ(photo_kind_text(K::Raw), "raw");
}

}  // namespace
}  // namespace quillmar
