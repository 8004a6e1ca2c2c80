// The send job and `ftp_send` against a real FTP server (pyftpdlib) on 127.0.0.1, with JPEGs
// generated for the test and read back from the server's folder.

#include "commands/delivery/send.h"

#include <gtest/gtest.h>

#include "commands/delivery/destinations.h"
#include "commands/delivery/passwords.h"
#include "ftp/ftp_fixture.h"
#include "ftp/real_server.h"
#include "platform/process.h"
#include "support/photo_fixtures.h"
#include "support/temp_dir.h"

namespace quillmar::ftp {

using namespace quillmar::commands;
namespace {

// The luminance quantisation table (first DQT) of a baseline JPEG, in file order.
std::vector<int> first_dqt(const std::string& jpeg) {
  // Starts behind the two-byte start marker and steps from segment to segment. A byte other than
  // FF where a marker should be ends the search with an empty table.
  for (size_t i = 2; i + 4 < jpeg.size();) {
    if (uint8_t(jpeg[i]) != 0xFF) return {};
    const uint8_t marker = jpeg[i + 1];
    // The length is big-endian and counts its own two bytes but not the marker's two, hence the
    // step of 2 + len below.
    const size_t len = (uint8_t(jpeg[i + 2]) << 8) | uint8_t(jpeg[i + 3]);
    if (marker == 0xDB) {
      std::vector<int> table;
      // The table starts at offset 5, behind the marker, the length and one byte for precision and
      // table id.
      for (size_t k = 0; k < 64; ++k) table.push_back(uint8_t(jpeg[i + 5 + k]));
      return table;
    }
    i += 2 + len;
  }
  return {};
}

std::string exif_field(const std::filesystem::path& file, const std::string& tag) {
  // With -n the value is a plain number and with -s3 it comes without its name, so Orientation
  // reads "6". A failed run gives an empty string, which shows up as a mismatch in the caller.
  auto r = platform::run_process("exiftool", {"-n", "-s3", "-" + tag, "--", file.string()});
  if (!r) return "";
  std::string out = r->stdout_text;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A minimal ICC profile: the 128-byte header and an empty tag table.
std::string tiny_icc() {
  std::string icc(132, '\0');
  // The profile's size is a big-endian 32-bit number at the start. 132 fits in its last byte, so
  // the other three stay zero.
  icc[3] = static_cast<char>(132);
  icc.replace(12, 4, "mntr");
  icc.replace(16, 4, "RGB ");
  icc.replace(36, 4, "acsp");
  return icc;
}

// Gives each test its own FTP server with root_ as its folder, so that a test can read what
// arrived straight from disk. Photos to be sent are made in src_, away from that folder.
class SendTest : public testing::FtpFixture {
 protected:
  // Creates the folder and hands the path back, so that root_ and src_ exist as soon as they are
  // initialised.
  static std::filesystem::path made(std::filesystem::path p) {
    std::filesystem::create_directories(p);
    return p;
  }
  std::string photo(const std::string& name, uint32_t w, uint32_t h) {
    auto p = src_ / name;
    testing::write_test_photo(p, w, h);
    return p.string();
  }
  // The login matches the server's and the remote path matches the folder that sent() looks in;
  // change them together.
  SendSettings plain_settings() {
    SendSettings s;
    s.host = "127.0.0.1";
    s.port = server_.port();
    s.username = "alice";
    s.password = "pw 1";
    s.remote_path = "/in";
    return s;
  }
  std::filesystem::path sent(const std::string& name) { return root_ / "in" / name; }

  testing::TempDir tmp_;
  // Members are built in this order: tmp_ has to come before the folders in it, and the server
  // after its root. Destruction runs backwards, so the server goes before its folder is removed.
  std::filesystem::path root_ = made(tmp_ / "root"), src_ = made(tmp_ / "src");
  testing::RealFtpServer server_{root_, "alice", "pw 1"};
};

TEST_F(SendTest, MixedBatchGoesOnPastFailures) {
  ASSERT_TRUE(testing::have_exiftool());
  const std::string big = photo("big.JPG", 3001, 2000);
  testing::write_file(tmp_ / "p.icc", tiny_icc());
  // The orientation tag and the colour profile are planted to check that both survive the
  // re-encoding.
  testing::exiftool_write(big, {"-Orientation#=6", "-ICC_Profile<=" + (tmp_ / "p.icc").string()});
  const std::string raw = (src_ / "IMG_1.CR2").string();
  // The length is given because the text contains a zero byte, at which a plain literal would
  // stop.
  testing::write_file(raw, std::string("raw bytes \0\x01\x02", 13));
  testing::write_file(src_ / "IMG_1.xmp", "<x:xmpmeta/>");
  // A decoy beside IMG_1.xmp: the sidecar that goes along is named after the photo without its
  // extension.
  testing::write_file(src_ / "IMG_1.CR2.xmp", "not this one");
  const std::string png_named_jpg = (src_ / "fake.jpg").string();
  testing::write_test_photo(src_ / "fake.png", 40, 30, testing::PhotoFormat::Png);
  // A PNG under a JPEG name. It is handled as the JPEG its name claims, so decoding fails and
  // nothing is sent.
  std::filesystem::rename(src_ / "fake.png", png_named_jpg);
  const std::string empty_jpg = (src_ / "empty.jpg").string();
  testing::write_file(empty_jpg, "");
  const std::string missing = (src_ / "missing.tif").string();
  const std::string small = photo("small.jpg", 300, 200);

  SendSettings s = plain_settings();
  s.max_long_edge = 1000;
  s.embed_metadata = true;
  s.jpeg_quality = 250;
  s.watermark = {"", "bottom-right", 80, 20};  // an empty mark path: no mark
  CropMap crops;
  // Outcomes come back in the order of the paths. The four that arrive are big, the raw file and
  // small twice; the missing file, the disguised PNG, the empty file and the path without a file
  // name fail without stopping the rest.
  auto r = run_send(s, crops, {big, raw, missing, png_named_jpg, empty_jpg, small, small, "/x/"});
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->status, "partial");
  EXPECT_EQ(r->success_count, 4u);
  EXPECT_EQ(r->failure_count, 4u);
  ASSERT_EQ(r->outcomes.size(), 8u);

  const auto& o = r->outcomes;
  EXPECT_TRUE(o[0].ok);
  EXPECT_EQ(o[0].bytes, std::filesystem::file_size(sent("big.JPG")));
  auto info = testing::decoded_info(sent("big.JPG"));
  // 666 * 3001 / 2000 is about 999.3, so the shape is kept and the long edge stays within 1000.
  // The width is still the longer side: the pixels are not turned, and the orientation tag goes
  // along unchanged.
  EXPECT_EQ(info.width, 999u);
  EXPECT_EQ(info.height, 666u);
  EXPECT_EQ(exif_field(sent("big.JPG"), "Orientation"), "6");
  auto icc =
      platform::run_process("exiftool", {"-b", "-ICC_Profile", "--", sent("big.JPG").string()});
  ASSERT_TRUE(icc);
  EXPECT_EQ(icc->stdout_text, tiny_icc());
  // Quality 250 is taken as 100. There the libjpeg scale is 200 - 2 * 100 = 0, and entries of 0
  // are raised to 1, so the whole table is ones.
  EXPECT_EQ(first_dqt(testing::read_file(sent("big.JPG"))), std::vector<int>(64, 1));

  EXPECT_TRUE(o[1].ok);
  EXPECT_EQ(testing::read_file(sent("IMG_1.CR2")), testing::read_file(raw));
  // The 13 bytes are the raw file's own; the sidecar that went with it is not counted.
  EXPECT_EQ(o[1].bytes, 13u);
  EXPECT_EQ(testing::read_file(sent("IMG_1.xmp")), "<x:xmpmeta/>");
  EXPECT_FALSE(std::filesystem::exists(sent("IMG_1.CR2.xmp")));

  EXPECT_FALSE(o[2].ok);
  EXPECT_EQ(o[2].bytes, 0u);
  // rfind with position 0 tests for a prefix. What follows the prefix is not compared, since its
  // wording comes from the system or the decoder.
  EXPECT_EQ(o[2].error->rfind("opening " + missing + ": ", 0), 0u) << *o[2].error;
  EXPECT_EQ(
      o[3].error->rfind("transforming " + png_named_jpg + ": decoding " + png_named_jpg + ": ", 0),
      0u)
      << *o[3].error;
  EXPECT_EQ(o[4].error->rfind("transforming " + empty_jpg + ": decoding " + empty_jpg + ": ", 0),
            0u)
      << *o[4].error;
  EXPECT_FALSE(std::filesystem::exists(sent("fake.jpg")));

  // Within the limit, yet re-encoded; the same path twice is sent twice.
  EXPECT_TRUE(o[5].ok && o[6].ok);
  EXPECT_EQ(o[5].source_path, small);
  EXPECT_EQ(testing::decoded_info(sent("small.jpg")).width, 300u);
  EXPECT_EQ(o[7].error, "invalid path: /x/");
  EXPECT_EQ(r->total_bytes, o[0].bytes + o[1].bytes + o[5].bytes + o[6].bytes);
  for (const auto& line : log_lines()) EXPECT_EQ(line.find("WARN"), std::string::npos) << line;
}

TEST_F(SendTest, CropsWatermarksAndQuality) {
  const std::string p = photo("a.jpg", 400, 300);
  SendSettings s = plain_settings();

  // Quality is clamped to 1..100 before the libjpeg scaling of the standard tables.
  s.jpeg_quality = 0;
  // The crop keeps the middle half of the width and the full height, so 400 px become 200.
  auto crop = image::PhotoCrop{p, 0.25f, 0, 0.5f, 1, 0};
  auto low = reencode_for_send(p, crop, s);
  ASSERT_TRUE(low) << low.error().chain();
  // Quality 0 is taken as 1, where the scale is 5000 / 1. Even the smallest standard entry, 10,
  // becomes 500 and is cut to 255, so the whole table is 255.
  EXPECT_EQ(first_dqt(*low), std::vector<int>(64, 255));
  testing::write_file(tmp_ / "low.jpg", *low);
  EXPECT_EQ(testing::decoded_info(tmp_ / "low.jpg").width, 200u);

  // A mark that is a text file named .png: one warning, the photo goes out unmarked.
  testing::write_file(tmp_ / "mark.png", "not a picture");
  s.jpeg_quality = 90;
  s.watermark = {(tmp_ / "mark.png").string(), "top-left", 100, 50};
  auto unmarked = reencode_for_send(p, std::nullopt, s);
  ASSERT_TRUE(unmarked) << unmarked.error().chain();
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("WARN quillmar_desktop_lib::ftp::send watermark composite failed for " +
                               p + ": decoding watermark " + (tmp_ / "mark.png").string() + ": ",
                           0),
            0u)
      << lines[0];

  // A real mark (opaque PNG) lands on the photo's top-left at the margin: the photo's red
  // quadrant turns into the mark's colours there, and stays red elsewhere.
  testing::write_test_photo(tmp_ / "mark2.png", 100, 100, testing::PhotoFormat::Png);
  s.watermark = {(tmp_ / "mark2.png").string(), "top-left", 100, 50};
  auto marked = reencode_for_send(p, std::nullopt, s);
  ASSERT_TRUE(marked);
  testing::write_file(tmp_ / "marked.jpg", *marked);
  // Mark of 200 px long edge at margin 8: its bottom-right (white) quadrant sits at 108..208.
  EXPECT_EQ(testing::quadrant_colour_at(tmp_ / "marked.jpg", 150.0 / 400, 120.0 / 300), 'W');
  EXPECT_EQ(testing::quadrant_colour_at(tmp_ / "marked.jpg", 190.0 / 400, 140.0 / 300), 'W');
  // Four pixels in is still inside the margin of 8, where the photo must show through.
  EXPECT_EQ(testing::quadrant_colour_at(tmp_ / "marked.jpg", 4.0 / 400, 4.0 / 300), 'R');
  EXPECT_EQ(log_lines().size(), 1u);

  // Missing mark file, or a folder: no mark and no log line.
  for (std::string mark : {(tmp_ / "none.png").string(), tmp_.path().string()}) {
    s.watermark = {mark, "top-left", 100, 50};
    auto r = reencode_for_send(p, std::nullopt, s);
    ASSERT_TRUE(r);
    testing::write_file(tmp_ / "plain.jpg", *r);
    EXPECT_EQ(testing::quadrant_colour_at(tmp_ / "plain.jpg", 150.0 / 400, 120.0 / 300), 'R');
  }
  // The log keeps growing during the test, so a count of one means that the unreadable mark is
  // still the only one that was reported.
  EXPECT_EQ(log_lines().size(), 1u);
}

class SendCommandTest : public SendTest {
 protected:
  // Creates a destination for the test server and stores the given password. Setting it does not
  // try to log in, so a wrong one shows up only when something is sent.
  int64_t destination(const std::string& password) {
    int64_t id = ok(commands::cmd_ftp_destinations_create, "ftp_destinations_create",
                    Json{{"input",
                          {{"name", "Lab"},
                           {"host", "127.0.0.1"},
                           {"port", server_.port()},
                           {"username", "alice"},
                           {"remote_path", "/in"},
                           {"embed_metadata", false}}}})
                     .get<int64_t>();
    ok(commands::cmd_ftp_destinations_set_password, "ftp_destinations_set_password",
       Json{{"id", id}, {"password", password}});
    return id;
  }
  std::string row(int64_t id) {
    // Joins the columns into one string so that a test can compare the whole row. A NULL would
    // make the joined string NULL, hence IFNULL for the error. The finish time varies, so it is
    // reduced to 1 or 0.
    auto r = pool().writer()->query_one(
        "SELECT status || '|' || file_count || '|' || success_count || '|' || failure_count || "
        "'|' || total_bytes || '|' || IFNULL(error, 'NULL') || '|' || file_paths_json || '|' || "
        "outcomes_json || '|' || (finished_at IS NOT NULL) FROM ftp_sends WHERE id = ?1",
        [](db::Statement& st) { return st.text(0); }, id);
    // A failed query returns its error text, which then appears in the failing comparison.
    return r ? *r : r.error().chain();
  }
};

TEST_F(SendCommandTest, AnswerAndRowAgree) {
  int64_t id = destination("pw 1");
  EXPECT_EQ(refused(commands::cmd_ftp_send, "ftp_send",
                    {{"destinationId", id}, {"filePaths", Json::array()}}),
            "no files selected");
  EXPECT_EQ(
      refused(commands::cmd_ftp_send, "ftp_send", {{"destinationId", 999}, {"filePaths", {"/a"}}}),
      "destination 999 not found");
  int64_t no_password = ok(commands::cmd_ftp_destinations_create, "ftp_destinations_create",
                           Json{{"input", {{"name", "N"}, {"host", "h"}}}})
                            .get<int64_t>();
  EXPECT_EQ(refused(commands::cmd_ftp_send, "ftp_send",
                    {{"destinationId", no_password}, {"filePaths", {"/a"}}}),
            "password not configured — set it first");
  // All three refusals come before a row is written, so the log holds only sends that were really
  // started.
  EXPECT_EQ(count("SELECT COUNT(*) FROM ftp_sends"), 0);

  // The quote in the name checks that the JSON in the answer and in the row is escaped.
  const std::string a = photo("a\"b.jpg", 64, 48);
  const std::string missing = (src_ / "gone.jpg").string();
  // A stored crop applies: the max_long_edge is 0, yet the crop sends the file re-encoded.
  exec("INSERT INTO photo_crops (file_path, crop_x, crop_y, crop_w, crop_h) VALUES ('" + a +
       "', 0, 0, 0.5, 0.5)");
  Json answer =
      ok(commands::cmd_ftp_send, "ftp_send", {{"destinationId", id}, {"filePaths", {a, missing}}});
  const uint64_t bytes = std::filesystem::file_size(sent("a\"b.jpg"));
  // Half of 64 px, which shows that the stored crop was applied.
  EXPECT_EQ(testing::decoded_info(sent("a\"b.jpg")).width, 32u);
  // Written out by hand as the exact text expected both in the answer and in the row, so the two
  // cannot drift apart.
  const std::string outcomes = "[{\"source_path\":\"" + src_.string() +
                               "/a\\\"b.jpg\",\"bytes\":" + std::to_string(bytes) +
                               ",\"ok\":true,\"error\":null},";
  ASSERT_TRUE(answer.is_object());
  EXPECT_EQ(answer.dump().rfind("{\"send_id\":" + std::to_string(answer["send_id"].get<int64_t>()) +
                                    ",\"status\":\"partial\",\"success_count\":1,"
                                    "\"failure_count\":1,\"total_bytes\":" +
                                    std::to_string(bytes) + ",\"outcomes\":" + outcomes,
                                0),
            0u)
      << answer.dump();
  std::string stored = row(answer["send_id"]);
  // The error column stays NULL for a partial send; the reason for each failed file is kept in the
  // outcomes.
  EXPECT_EQ(stored.rfind("partial|2|1|1|" + std::to_string(bytes) + "|NULL|", 0), 0u) << stored;
  EXPECT_NE(stored.find("|" + outcomes), std::string::npos) << stored;
  EXPECT_EQ(stored.substr(stored.size() - 2), "|1");
  EXPECT_EQ(answer["outcomes"][1]["error"].get<std::string>().rfind("opening " + missing + ": ", 0),
            0u);
}

TEST_F(SendCommandTest, WholeFailureIsStoredAndAnsweredAsAChain) {
  int64_t id = destination("wrong");
  const std::string a = photo("a.jpg", 16, 16);
  std::string answer =
      refused(commands::cmd_ftp_send, "ftp_send", {{"destinationId", id}, {"filePaths", {a, a}}});
  EXPECT_EQ(answer.rfind("FTP login failed (check user / password): Invalid response: 530", 0), 0u)
      << answer;
  std::string stored = row(count("SELECT MAX(id) FROM ftp_sends"));
  // The login failed before any file was tried, so both files count as failed while the list of
  // outcomes is empty. The paths are still stored, with the repeated one listed twice.
  EXPECT_EQ(stored, "failed|2|0|2|0|" + answer + "|[\"" + a + "\",\"" + a + "\"]|[]|1");
}

TEST_F(SendCommandTest, SendsCutOffByAStopFailAtTheNextStart) {
  exec(
      "INSERT INTO ftp_sends (destination_name, destination_host, file_count, status) VALUES "
      "('Lab', 'h', 3, 'running'), ('Lab', 'h', 2, 'success')");
  // Gives the finished send its count and finish time, so that any change made to it by the next
  // call would show.
  exec("UPDATE ftp_sends SET success_count = 2, finished_at = '2026-01-02 03:04:05' WHERE id = 2");
  commands::fail_interrupted_sends(pool());
  // The running send has all 3 of its files counted as failed and gets a finish time, which is the
  // 1 checked below. The last two characters are cut off here because they hold that flag.
  EXPECT_EQ(row(1).substr(0, row(1).size() - 2), "failed|3|0|3|0|interrupted|[]|[]");
  EXPECT_EQ(row(1).substr(row(1).size() - 2), "|1");
  // A send that already has a final status is left as it was.
  EXPECT_EQ(row(2), "success|2|2|0|0|NULL|[]|[]|1");
}

}  // namespace
}  // namespace quillmar::ftp
