// The EXIF block, IPTC record and XMP packets that a re-encode carries from its source, written
// by the real ExifTool and read back by it.

#include <gtest/gtest.h>

#include "image/jpeg_carry.h"
#include "support/photo_fixtures.h"
#include "support/temp_dir.h"

namespace quillmar::image {
namespace metadata_carry_test {

Pixels8 grey_pixels() {
  return Pixels8{4, 3, 3, std::vector<uint8_t>(4 * 3 * 3, 128)};
}

class CarriedPackets : public ::testing::Test {
 protected:
  // A JPEG with 1500 long keywords (an IPTC record over two APP13 segments) and its digest, a
  // caption in XMP, a Photoshop thumbnail, and an EXIF block with its own thumbnail.
  void SetUp() override {
    if (!testing::have_exiftool()) GTEST_SKIP() << "exiftool not installed";
    testing::write_test_photo(source_, 40, 30);
    testing::write_test_photo(dir_ / "thumb.jpg", 16, 12);
    std::string args;
    for (int i = 0; i < 1500; ++i)
      args += "-IPTC:Keywords=kw" + std::to_string(i) + std::string(50, 'k') + "\n";
    args += "-XMP-dc:Description=Final whistle\n-Photoshop:IPTCDigest=new\n";
    args += "-Photoshop:PhotoshopThumbnail<=" + (dir_ / "thumb.jpg").string() + "\n";
    args += "-EXIF:UserComment=PE-000123\n-DateTimeOriginal=2026:09:14 10:00:00\n";
    args += "-Make=Camco\n-Model=X10\n-ExifImageWidth=40\n-ExifImageHeight=30\n";
    args += "-Orientation#=8\n-ThumbnailImage<=" + (dir_ / "thumb.jpg").string() + "\n";
    testing::write_file(dir_ / "args.txt", args);
    testing::exiftool_write(source_, {"-@", (dir_ / "args.txt").string()});
  }

  testing::TempDir dir_;
  std::filesystem::path source_ = dir_ / "source.jpg";
};

TEST_F(CarriedPackets, LargeIptcRecordAndXmpArriveWithoutTheThumbnail) {
  const Json source = testing::exiftool_groups(source_);
  ASSERT_EQ(source["IPTC:Keywords"].size(), 1500u);
  ASSERT_TRUE(source.contains("Photoshop:PhotoshopThumbnail"));
  ASSERT_TRUE(source.contains("Photoshop:IPTCDigest"));

  auto jpeg = encode_jpeg_carrying(grey_pixels(), 90,
                                   read_carried_look(source_, CarriedMetadata::WithExifIptcAndXmp));
  ASSERT_TRUE(jpeg) << jpeg.error().chain();
  testing::write_file(dir_ / "out.jpg", *jpeg);
  const Json out = testing::exiftool_groups(dir_ / "out.jpg");
  EXPECT_TRUE(out["IPTC:Keywords"] == source["IPTC:Keywords"]);
  EXPECT_EQ(out["XMP-dc:Description"], "Final whistle");
  EXPECT_FALSE(out.contains("Photoshop:PhotoshopThumbnail"));
  // The stored digest still matches the record, so readers trust the IPTC.
  EXPECT_EQ(out["Photoshop:IPTCDigest"], source["Photoshop:IPTCDigest"]);
  EXPECT_EQ(out["Photoshop:IPTCDigest"], out["File:CurrentIPTCDigest"]);

  const CarriedLook plain = read_carried_look(source_);
  EXPECT_TRUE(plain.xmp_segments.empty() && plain.iptc_segments.empty());
}

TEST_F(CarriedPackets, TheExifBlockArrivesFittedToTheNewPictureWithoutItsThumbnail) {
  const Json source = testing::exiftool_groups(source_);
  ASSERT_TRUE(source.contains("IFD1:ThumbnailImage"));
  ASSERT_EQ(source["ExifIFD:ExifImageWidth"], 40);

  auto jpeg = encode_jpeg_carrying(grey_pixels(), 90,
                                   read_carried_look(source_, CarriedMetadata::WithExifIptcAndXmp));
  ASSERT_TRUE(jpeg) << jpeg.error().chain();
  EXPECT_EQ(testing::jpeg_head_markers(*jpeg, 5),
            (std::vector<std::string>{"SOI", "APP0 JFIF", "APP1 Exif",
                                      "APP1 http://ns.adobe.com/xap/1.0/", "APP13 Photoshop 3.0"}));
  testing::write_file(dir_ / "out.jpg", *jpeg);
  const Json out = testing::exiftool_groups(dir_ / "out.jpg");
  for (const char* key : {"ExifIFD:UserComment", "ExifIFD:DateTimeOriginal", "IFD0:Make",
                          "IFD0:Model", "IFD0:Orientation"})
    EXPECT_TRUE(out.contains(key) && out[key] == source[key]) << key;
  EXPECT_EQ(out["ExifIFD:ExifImageWidth"], 4);
  EXPECT_EQ(out["ExifIFD:ExifImageHeight"], 3);
  for (const auto& [key, value] : out.items()) EXPECT_FALSE(key.starts_with("IFD1:")) << key;
  EXPECT_FALSE(out.contains("ExifTool:Warning")) << out["ExifTool:Warning"];

  // Without the metadata only the Orientation goes along.
  auto plain = encode_jpeg_carrying(grey_pixels(), 90, read_carried_look(source_));
  ASSERT_TRUE(plain);
  testing::write_file(dir_ / "plain.jpg", *plain);
  const Json bare = testing::exiftool_groups(dir_ / "plain.jpg");
  EXPECT_EQ(bare["IFD0:Orientation"], source["IFD0:Orientation"]);
  for (const auto& [key, value] : bare.items())
    EXPECT_FALSE(key.starts_with("ExifIFD:") || key.starts_with("IFD1:")) << key;
}

TEST_F(CarriedPackets, BrokenOrForeignHeadsCarryNothing) {
  const std::string bytes = testing::read_file(source_);
  const size_t second_app13 = bytes.find("\xFF\xED", bytes.find("\xFF\xED") + 2);
  ASSERT_NE(second_app13, std::string::npos);
  testing::write_test_photo(dir_ / "photo.png", 8, 6, testing::PhotoFormat::Png);
  testing::write_file(dir_ / "empty.jpg", "");
  // Cut inside the first APP13 segment, and inside the record that goes on in the second.
  testing::write_file(dir_ / "cut_segment.jpg", bytes.substr(0, 30000));
  testing::write_file(dir_ / "cut_record.jpg", bytes.substr(0, second_app13 + 10));
  for (const char* name :
       {"photo.png", "empty.jpg", "cut_segment.jpg", "cut_record.jpg", "missing.jpg"}) {
    const CarriedLook look = read_carried_look(dir_ / name, CarriedMetadata::WithExifIptcAndXmp);
    EXPECT_TRUE(look.xmp_segments.empty()) << name;
    // The EXIF block comes first in the file, whole before either cut.
    EXPECT_EQ(look.exif_block.empty(), !std::string(name).starts_with("cut_")) << name;
    EXPECT_TRUE(look.iptc_segments.empty()) << name;
    EXPECT_TRUE(encode_jpeg_carrying(grey_pixels(), 90, look)) << name;
  }
}

}  // namespace metadata_carry_test
}  // namespace quillmar::image
