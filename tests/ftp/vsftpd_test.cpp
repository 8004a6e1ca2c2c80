// Sends to Debian's vsftpd on 127.0.0.1 with explicit TLS and its default
// require_ssl_reuse=YES: every data connection must resume a TLS session the server takes. CI
// runs these once as they stand (TLS 1.3) and once with the client held to TLS 1.2 through an
// OpenSSL configuration file (QUILLMAR_FTP_TLS=1.2 names the version then expected). ExifTool
// reads back what a resized, watermarked delivery carries of its source's EXIF block, also when
// that block fills its segment or follows a junk one.

#include <gtest/gtest.h>

#include <cstdlib>

#include "ftp/real_server.h"
#include "ftp/send_job.h"
#include "support/exif_fixtures.h"
#include "support/photo_fixtures.h"
#include "support/temp_dir.h"
#include "support/vsftpd_server.h"

namespace quillmar::ftp {
namespace {

namespace fs = std::filesystem;

// The null check comes first because a std::string cannot be built from a null pointer. Only the
// exact value 1.2 selects TLS 1.2; an unset variable or another value means TLS 1.3.
std::string expected_tls_version() {
  const char* held = std::getenv("QUILLMAR_FTP_TLS");
  return held && std::string(held) == "1.2" ? "TLSv1.2" : "TLSv1.3";
}

// An EXIF block whose sub-IFD pointer and next-IFD offset lead back to IFD0, with a description
// that claims 4 GiB.
const std::string kHostileExif(
    "Exif\0\0MM\0\x2A\0\0\0\x08"
    "\0\x02"
    "\x87\x69\0\x04\0\0\0\x01\0\0\0\x08"
    "\x01\x0E\0\x02\xFF\xFF\xFF\xFF\0\0\0\x08"
    "\0\0\0\x08",
    6 + 8 + 2 + 24 + 4);

// The JPEG with `exif` as its first segment after the start marker.
std::string with_exif_segment(const std::string& jpeg, const std::string& exif) {
  // A JPEG segment's length counts its own two bytes but not the marker, hence the 2. The 44 bytes
  // of kHostileExif give 46, stored high byte first as 00 2E. The field ends at 65535, so `exif`
  // may hold at most 65533 bytes.
  const size_t length = exif.size() + 2;
  std::string segment{'\xFF', '\xE1', static_cast<char>(length >> 8),
                      static_cast<char>(length & 0xFF)};
  // The new segment goes between the two-byte start marker and what followed it, so a JFIF segment
  // already in `jpeg` ends up behind the EXIF one.
  return jpeg.substr(0, 2) + segment + exif + jpeg.substr(2);
}

// Bytes that compress badly and differ from file to file.
std::string noise(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  for (char& c : out) {
    // The product wraps modulo 2^32, and the top byte is used because the low bits of such a
    // generator repeat after short cycles. Seed 7 becomes 1025555898, whose top byte is 61. The
    // same seed gives the same bytes on every run.
    seed = seed * 1664525 + 1013904223;
    c = static_cast<char>(seed >> 24);
  }
  return out;
}

// Gives each test its own temporary directory, certificate and source folder. A test writes its
// photos to src_, starts a server with serve(), takes the matching client settings from settings()
// and, after a TLS send, passes the server to expect_clean_tls().
class VsftpdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so a machine that cannot
    // run vsftpd reports a skip, not a failure.
    if (auto why = testing::VsftpdServer::unavailable_reason(); !why.empty()) GTEST_SKIP() << why;
    // The certificate names the same address that settings() uses as host. It has to exist before
    // serve() and settings(), which both copy paths out of cert_.
    cert_ = testing::make_certificate(tmp_.path(), "127.0.0.1");
    fs::create_directories(src_);
  }
  // The server's directory is the same on each call, so a test that wants a second server must
  // first destroy the earlier one and remove its directory. An empty `file_size_limit` is handed
  // on as it is.
  std::unique_ptr<testing::VsftpdServer> serve(std::optional<uint64_t> file_size_limit = {},
                                               bool tls = true) {
    testing::VsftpdOptions o;
    if (tls) {
      o.cert = cert_.cert;
      o.key = cert_.key;
    }
    o.file_size_limit = file_size_limit;
    return std::make_unique<testing::VsftpdServer>(tmp_ / "vsftpd", o);
  }
  // `secure` must match the `tls` given to serve(). The tests find what is sent to /in/batch on
  // disk under upload_dir()/batch.
  SendSettings settings(const testing::VsftpdServer& server, bool secure = true) {
    SendSettings s;
    s.host = "127.0.0.1";
    s.port = server.port();
    s.username = "anonymous";
    s.password = "test@example.org";
    s.secure = secure;
    s.remote_path = "/in/batch";
    // The client trusts the server's own certificate file, so the check of the server's identity
    // can succeed without a public authority.
    s.client_options.trust_file = cert_.cert;
    return s;
  }
  // Every session negotiated the expected version and none was refused for lack of reuse.
  void expect_clean_tls(const testing::VsftpdServer& server) {
    std::string log = server.log();
    EXPECT_NE(log.find("SSL version: " + expected_tls_version()), std::string::npos) << log;
    const std::string other = expected_tls_version() == "TLSv1.2" ? "TLSv1.3" : "TLSv1.2";
    EXPECT_EQ(log.find("SSL version: " + other), std::string::npos) << log;
    EXPECT_EQ(log.find("No SSL session reuse"), std::string::npos) << log;
  }

  testing::TempDir tmp_;
  testing::TestCertificate cert_;
  // Initialised from tmp_, so it must stay declared after it: members are initialised in order of
  // declaration.
  fs::path src_ = tmp_ / "src";
};

// Mixes 15 JPEGs to resize, a raw file with a sidecar, a raw path that does not exist and three
// PNGs. One missing file must make the send partial without stopping the files behind it.
TEST_F(VsftpdTest, TwentyFilesArriveAsPlanned) {
  auto server = serve();
  SendSettings s = settings(*server);
  s.max_long_edge = 640;
  s.jpeg_quality = 80;
  s.embed_metadata = true;

  std::vector<std::string> paths;
  for (int i = 0; i < 15; ++i) {
    fs::path p = src_ / ("photo" + std::to_string(i) + ".jpg");
    // Widths run from 900 to 1460, all above the 640 limit, so every JPEG has to be scaled down.
    testing::write_test_photo(p, 900 + 40 * i, 600 + 10 * i, testing::PhotoFormat::Jpeg, 90);
    paths.push_back(p.string());
  }
  testing::write_file(src_ / "IMG_7.CR2", noise(3 << 20, 7));
  // The sidecar is not added to `paths`: it must travel with IMG_7.CR2 and gets no outcome of its
  // own.
  testing::write_file(src_ / "IMG_7.xmp", "<x:xmpmeta>seven</x:xmpmeta>");
  paths.push_back((src_ / "IMG_7.CR2").string());
  // This file is never written, which leaves 19 of the 20 paths to succeed.
  paths.push_back((src_ / "gone.CR2").string());
  for (int i = 0; i < 3; ++i) {
    fs::path p = src_ / ("scan" + std::to_string(i) + ".png");
    testing::write_test_photo(p, 300, 200 + i, testing::PhotoFormat::Png);
    paths.push_back(p.string());
  }
  ASSERT_EQ(paths.size(), 20u);

  auto r = run_send(s, {}, paths);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->status, "partial");
  EXPECT_EQ(r->success_count, 19u);
  ASSERT_EQ(r->outcomes.size(), 20u);
  for (size_t i = 0; i < paths.size(); ++i) {
    // Outcomes are matched to paths by index, so this also relies on their coming back in the
    // order sent.
    const auto& o = r->outcomes[i];
    const fs::path arrived = server->upload_dir() / "batch" / fs::path(paths[i]).filename();
    if (paths[i].ends_with("gone.CR2")) {
      EXPECT_FALSE(o.ok);
      EXPECT_FALSE(fs::exists(arrived));
      continue;
    }
    ASSERT_TRUE(o.ok) << paths[i] << ": " << o.error.value_or("");
    std::string planned = testing::read_file(paths[i]);
    if (paths[i].ends_with(".jpg")) {
      // Encoding again with the same settings must give the very bytes that were sent, so the
      // encoder has to be deterministic. Other files are expected to arrive unchanged.
      auto jpeg = reencode_for_send(paths[i], std::nullopt, s);
      ASSERT_TRUE(jpeg) << jpeg.error().chain();
      planned = *jpeg;
    }
    EXPECT_EQ(o.bytes, planned.size()) << paths[i];
    // A plain comparison inside EXPECT_TRUE keeps megabytes of binary data out of the failure
    // message.
    EXPECT_TRUE(testing::read_file(arrived) == planned) << paths[i] << " differs on the server";
  }
  EXPECT_EQ(testing::read_file(server->upload_dir() / "batch" / "IMG_7.xmp"),
            "<x:xmpmeta>seven</x:xmpmeta>");
  expect_clean_tls(*server);
}

TEST_F(VsftpdTest, ResizedAndMarkedPhotosKeepTheirExifAndHostileExifStillArrives) {
  ASSERT_TRUE(testing::have_exiftool());
  const fs::path stamped = src_ / "IMG_0042.jpg", hostile = src_ / "IMG_0043.jpg";
  // At a long edge of 600 this photo is halved to 600 x 400. The hostile one, 900 x 300, becomes
  // 600 x 200.
  testing::write_test_photo(stamped, 1200, 800);
  testing::write_test_photo(tmp_ / "thumb.jpg", 160, 120);
  testing::write_test_photo(tmp_ / "mark.png", 60, 30, testing::PhotoFormat::PngWithAlpha);
  // What the camera wrote, then what the stamping wrote (the Person-Event ID in UserComment).
  testing::exiftool_write(
      stamped, {"-Make=Camco", "-Model=X10", "-DateTimeOriginal=2026:09:14 10:00:00",
                "-ExifImageWidth=1200", "-ExifImageHeight=800", "-Orientation#=6",
                "-ThumbnailImage<=" + (tmp_ / "thumb.jpg").string(), "-EXIF:UserComment=PE-000123",
                "-IPTC:Keywords=Ann Lee", "-IPTC:Keywords=team 2026"});
  testing::write_test_photo(tmp_ / "plain.jpg", 900, 300);
  // The block is spliced in as raw bytes after the photo is made, so no EXIF writer gets to repair
  // it.
  testing::write_file(hostile,
                      with_exif_segment(testing::read_file(tmp_ / "plain.jpg"), kHostileExif));
  const Json source = testing::exiftool_groups(stamped);
  // Without a thumbnail in the source, the later check that no IFD1 tag arrives would pass for
  // nothing.
  ASSERT_TRUE(source.contains("IFD1:ThumbnailImage"));

  auto server = serve();
  SendSettings s = settings(*server);
  s.max_long_edge = 600;
  s.embed_metadata = true;
  s.watermark = {(tmp_ / "mark.png").string(), "bottom-right", 100, 20};
  auto r = run_send(s, {}, {stamped.string(), hostile.string()});
  ASSERT_TRUE(r) << r.error().chain();
  ASSERT_EQ(r->outcomes.size(), 2u);
  for (const auto& o : r->outcomes)
    EXPECT_TRUE(o.ok) << o.source_path << ": " << o.error.value_or("");

  const fs::path arrived = server->upload_dir() / "batch" / "IMG_0042.jpg";
  EXPECT_EQ(testing::jpeg_head_markers(testing::read_file(arrived), 3),
            (std::vector<std::string>{"SOI", "APP0 JFIF", "APP1 Exif"}));
  const Json got = testing::exiftool_groups(arrived);
  EXPECT_EQ(got["ExifIFD:UserComment"], "PE-000123");
  for (const char* key :
       {"ExifIFD:DateTimeOriginal", "IFD0:Make", "IFD0:Model", "IFD0:Orientation", "IPTC:Keywords"})
    EXPECT_TRUE(got.contains(key) && got[key] == source[key]) << key;
  EXPECT_EQ(got["File:ImageWidth"], 600);
  EXPECT_EQ(got["File:ImageHeight"], 400);
  EXPECT_EQ(got["ExifIFD:ExifImageWidth"], 600);
  EXPECT_EQ(got["ExifIFD:ExifImageHeight"], 400);
  // The whole thumbnail directory must be gone, since its picture would show the photo before
  // resizing and marking.
  for (const auto& [key, value] : got.items()) EXPECT_FALSE(key.starts_with("IFD1:")) << key;
  // The streamed message is evaluated only when the check fails, and then the key exists.
  EXPECT_FALSE(got.contains("ExifTool:Warning")) << got["ExifTool:Warning"];

  // The hostile block's loops and its impossible count are left behind; the photo arrives.
  const Json rough = testing::exiftool_groups(server->upload_dir() / "batch" / "IMG_0043.jpg");
  EXPECT_EQ(rough["File:FileType"], "JPEG");
  EXPECT_EQ(rough["File:ImageWidth"], 600);
  EXPECT_FALSE(rough.contains("ExifTool:Warning")) << rough["ExifTool:Warning"];
  for (const auto& [key, value] : rough.items())
    EXPECT_FALSE(key.ends_with(":ImageDescription")) << key;
  expect_clean_tls(*server);
}

TEST_F(VsftpdTest, AFullExifBlockAndOneAfterAJunkSegmentArriveWithTheirUserComment) {
  ASSERT_TRUE(testing::have_exiftool());
  // full.jpg: a maker note fills the block to the last byte its segment holds, and the
  // dimensions the copy adds make it outgrow it. pair.jpg: a junk EXIF segment, then the
  // camera's, whose dimensions are SHORT.
  const fs::path full = src_ / "full.jpg", pair = src_ / "pair.jpg";
  const std::vector<std::string> tags = {"-Make=Camco", "-Model=X10",
                                         "-DateTimeOriginal=2026:09:14 10:00:00",
                                         "-GPSLatitude=51.5", "-GPSLatitudeRef=N"};
  testing::write_test_photo(full, 1200, 800);
  testing::write_test_photo(pair, 1200, 800);
  std::vector<std::string> full_tags = tags, pair_tags = tags;
  // An empty value makes ExifTool delete the tag, so the source has no dimensions and the copy
  // must add both to a block with no room left.
  full_tags.insert(full_tags.end(), {"-UserComment=PE-000123", "-Orientation#=6",
                                     "-ExifImageWidth=", "-ExifImageHeight="});
  pair_tags.insert(pair_tags.end(),
                   {"-UserComment=PE-000124", "-ExifImageWidth=1200", "-ExifImageHeight=800"});
  testing::exiftool_write_each({{full, full_tags}, {pair, pair_tags}});
  {
    const std::string jpeg = testing::read_file(full);
    const std::string block = testing::full_exif_block(testing::exif_payloads(jpeg).at(0),
                                                       {{EXIF_IFD_EXIF, EXIF_TAG_MAKER_NOTE}});
    testing::write_file(full, testing::with_exif_payloads(jpeg, {block}));
    // 65533 is the segment limit of 65535 less the two length bytes. A smaller block would leave
    // room for the added tags and miss the case.
    ASSERT_EQ(testing::exif_payloads(testing::read_file(full)).at(0).size(), 65533u);
  }
  {
    const std::string jpeg = testing::read_file(pair);
    testing::write_file(
        pair, testing::with_exif_payloads(jpeg, {std::string("Exif\0\0", 6) + noise(300, 3),
                                                 testing::exif_payloads(jpeg).at(0)}));
  }

  auto server = serve();
  SendSettings s = settings(*server);
  s.max_long_edge = 600;
  s.embed_metadata = true;
  auto r = run_send(s, {}, {full.string(), pair.string()});
  ASSERT_TRUE(r) << r.error().chain();
  ASSERT_EQ(r->outcomes.size(), 2u);
  for (const auto& o : r->outcomes)
    EXPECT_TRUE(o.ok) << o.source_path << ": " << o.error.value_or("");

  for (const auto& [source, comment] :
       {std::pair{full, std::string("PE-000123")}, std::pair{pair, std::string("PE-000124")}}) {
    const std::string name = source.filename().string();
    const Json before = testing::exiftool_groups(source);
    const Json got = testing::exiftool_groups(server->upload_dir() / "batch" / name);
    // Checks the source first, so that a comment lost while preparing the file is not blamed on
    // the send.
    ASSERT_EQ(before["ExifIFD:UserComment"], comment) << name;
    EXPECT_EQ(got["ExifIFD:UserComment"], comment) << name;
    for (const char* key : {"ExifIFD:DateTimeOriginal", "IFD0:Make", "IFD0:Model",
                            "IFD0:Orientation", "GPS:GPSLatitude", "GPS:GPSLatitudeRef"})
      EXPECT_TRUE(got.contains(key) && got[key] == before[key]) << name << ": " << key;
    EXPECT_EQ(got["File:ImageWidth"], 600) << name;
    EXPECT_EQ(got["File:ImageHeight"], 400) << name;
    EXPECT_EQ(got["ExifIFD:ExifImageWidth"], 600) << name;
    EXPECT_EQ(got["ExifIFD:ExifImageHeight"], 400) << name;
    EXPECT_FALSE(got.contains("ExifTool:Warning")) << name << ": " << got["ExifTool:Warning"];
  }
  // The maker note that made the full block too large stayed behind.
  const std::string arrived = testing::read_file(server->upload_dir() / "batch" / "full.jpg");
  EXPECT_EQ(arrived.find("BULKBULK"), std::string::npos);
  expect_clean_tls(*server);
}

TEST_F(VsftpdTest, UploadThatFailsMidwayLeavesNoFile) {
  for (bool secure : {true, false}) {
    // The limit is 1048576 bytes: the big file, 3145728 bytes, breaks off partway, while the small
    // one of 4000 fits. Both rounds, with TLS and without, must behave alike.
    auto server = serve(uint64_t{1} << 20, secure);
    testing::write_file(src_ / "big.CR2", noise(3 << 20, 1));
    testing::write_file(src_ / "small.CR2", noise(4000, 2));
    const std::vector<std::string> paths = {(src_ / "big.CR2").string(),
                                            (src_ / "small.CR2").string()};
    auto r = run_send(settings(*server, secure), {}, paths);
    ASSERT_TRUE(r) << r.error().chain();
    ASSERT_EQ(r->outcomes.size(), 2u);
    const auto& failed = r->outcomes[0];
    EXPECT_FALSE(failed.ok);
    // Nothing counts as delivered, even though part of the file had been sent.
    EXPECT_EQ(failed.bytes, 0u);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(failed.error->rfind("STOR big.CR2: ", 0), 0u) << *failed.error;
    EXPECT_TRUE(failed.error->ends_with(" (the partial upload was deleted)")) << *failed.error;
    EXPECT_FALSE(fs::exists(server->upload_dir() / "batch" / "big.CR2")) << secure;
    // The connection goes on: the next file arrives whole.
    EXPECT_TRUE(r->outcomes[1].ok) << r->outcomes[1].error.value_or("");
    EXPECT_TRUE(testing::read_file(server->upload_dir() / "batch" / "small.CR2") ==
                testing::read_file(paths[1]));
    // The server must stop before its directory is removed, and the next round starts one in the
    // same place. Left to the end of the scope, it would be destroyed only after the removal.
    server.reset();
    fs::remove_all(tmp_ / "vsftpd");
  }
}

}  // namespace
}  // namespace quillmar::ftp
