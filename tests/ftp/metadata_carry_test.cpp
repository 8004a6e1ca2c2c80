// Stamped metadata on re-encoded deliveries: a JPEG whose people, keywords and caption
// ExifTool wrote into IPTC and XMP (a long XMP packet with an extended part among them) is
// sent with a long-edge limit to a real FTP server (pyftpdlib) on 127.0.0.1, and ExifTool
// reads the delivered file back.

#include <gtest/gtest.h>

#include "ftp/ftp_fixture.h"
#include "ftp/real_server.h"
#include "ftp/send_job.h"
#include "support/photo_fixtures.h"
#include "support/temp_dir.h"

namespace quillmar::ftp {
namespace metadata_carry_test {

const std::vector<std::string> kStamped = {
    "IPTC:Keywords",  "IPTC:Caption-Abstract", "XMP-iptcExt:PersonInImage",
    "XMP-dc:Subject", "XMP-dc:Description",    "XMP-xmpNote:HasExtendedXMP",
    "XMP-dc:Rights",  // long enough to go to the extended part
};

class MetadataCarryTest : public testing::FtpFixture {
 protected:
  MetadataCarryTest() {
    testing::write_test_photo(source_, 1200, 800);
    testing::write_test_photo(tmp_ / "thumb.jpg", 40, 30);
    testing::write_file(tmp_ / "rights.txt", std::string(70000, 'r'));
  }
  // A send of the source alone with a long-edge limit; the delivered file's path.
  std::filesystem::path send(bool embed_metadata, const std::string& remote) {
    SendSettings s;
    s.host = "127.0.0.1";
    s.port = server_.port();
    s.username = "alice";
    s.password = "pw";
    s.remote_path = "/" + remote;
    s.max_long_edge = 600;
    s.embed_metadata = embed_metadata;
    auto r = run_send(s, {}, {source_.string()});
    EXPECT_TRUE(r && r->success_count == 1) << (r ? r->status : r.error().chain());
    return root_ / remote / "stamped.jpg";
  }

  static std::filesystem::path made(std::filesystem::path p) {
    std::filesystem::create_directories(p);
    return p;
  }

  testing::TempDir tmp_;
  std::filesystem::path root_ = made(tmp_ / "root"), source_ = tmp_ / "stamped.jpg";
  testing::RealFtpServer server_{root_, "alice", "pw"};
};

TEST_F(MetadataCarryTest, StampedPacketsArriveOnlyWhenMetadataIsEmbedded) {
  ASSERT_TRUE(testing::have_exiftool());
  testing::exiftool_write(
      source_,
      {"-Orientation#=6", "-IPTC:Keywords=Ann Lee", "-IPTC:Keywords=team 2026",
       "-IPTC:Caption-Abstract=Final whistle, north stand", "-XMP-iptcExt:PersonInImage=Ann Lee",
       "-XMP-iptcExt:PersonInImage=Bo Yu", "-XMP-dc:Subject=Ann Lee", "-XMP-dc:Subject=team 2026",
       "-XMP-dc:Description=Final whistle, north stand",
       "-XMP-dc:Rights<=" + (tmp_ / "rights.txt").string(),
       "-Photoshop:PhotoshopThumbnail<=" + (tmp_ / "thumb.jpg").string()});
  const Json source = testing::exiftool_groups(source_);
  for (const std::string& key : kStamped) ASSERT_TRUE(source.contains(key)) << key;

  const Json kept = testing::exiftool_groups(send(true, "with"));
  EXPECT_EQ(kept.value("File:ImageWidth", 0), 600);
  EXPECT_EQ(kept["IFD0:Orientation"], source["IFD0:Orientation"]);
  for (const std::string& key : kStamped)
    EXPECT_TRUE(kept.contains(key) && kept[key] == source[key]) << key;
  // The Photoshop block's thumbnail would show the photo as it was before: left behind.
  EXPECT_TRUE(source.contains("Photoshop:PhotoshopThumbnail"));
  EXPECT_FALSE(kept.contains("Photoshop:PhotoshopThumbnail"));

  const Json bare = testing::exiftool_groups(send(false, "without"));
  EXPECT_EQ(bare.value("File:ImageWidth", 0), 600);
  EXPECT_EQ(bare["IFD0:Orientation"], source["IFD0:Orientation"]);
  for (const auto& [key, value] : bare.items())
    EXPECT_FALSE(key.starts_with("IPTC:") || key.starts_with("XMP") ||
                 key.starts_with("Photoshop:"))
        << key;
}

}  // namespace metadata_carry_test
}  // namespace quillmar::ftp
