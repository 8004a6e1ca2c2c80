/*
 * Stamps files with a real ExifTool and compares what the tool reads back from disk with the map
 * that stamp_photo_metadata returned. read_back and answered bring the two sides to one JSON
 * shape, so a single equality covers names, values and list order. The tests skip when no ExifTool
 * is found, and each builds its own database and directory through StampFixture.
 */
#include <gtest/gtest.h>

#include <thread>

#include "exif/exiftool_path.h"
#include "platform/process.h"
#include "support/photo_fixtures.h"
#include "templates/stamp_fixture.h"
#include "templates/stamping.h"

using namespace quillmar;
using namespace quillmar::templates;
using quillmar::testing::StampFixture;

namespace {

// Gives an empty path when nothing is resolved, so tests ask have_exiftool() first.
std::filesystem::path exiftool() {
  auto path = exif::resolve_exiftool_path_in({});
  return path ? *path : std::filesystem::path();
}

// The tags as `exiftool -j` reads them back, lists always as arrays.
Json read_back(const std::filesystem::path& file, const std::vector<std::string>& tags) {
  std::vector<std::string> args = {"-j"};
  for (const auto& t : tags) args.push_back("-" + t);
  args.push_back("--");
  args.push_back(file.string());
  auto out = platform::run_process(exiftool().string(), args, {});
  EXPECT_TRUE(out && out->success());
  // With -j the tool prints an array holding one object per file; one file was passed, so row 0 is
  // the whole answer.
  Json row = Json::parse(out->stdout_text)[0];
  // ExifTool adds SourceFile unasked; left in, it would break the comparison with answered.
  row.erase("SourceFile");
  // A list tag holding one element is printed as a plain string, so it is wrapped here: "Robin
  // Hale" becomes ["Robin Hale"]. The two single-valued tags stay strings.
  for (auto& [key, value] : row.items())
    if (key != "UserComment" && key != "Description" && !value.is_array())
      value = Json::array({value});
  return row;
}

// The answered map in the shape of read_back.
Json answered(const StampResult& result, bool sidecar) {
  Json out = Json::object();
  for (const auto& [target, value] : result) {
    std::string tag(stamp_tag(target, sidecar));
    // The JSON keys carry no group name: "XMP-dc:Subject" becomes "Subject". Without a colon, npos
    // + 1 wraps to 0 and the whole tag is kept.
    std::string key = tag.substr(tag.find(':') + 1);
    out[key] = value.multi ? Json(value.values) : Json(value.value);
  }
  return out;
}

}  // namespace

TEST(StampWithExiftool, JpegHoldsTheAnsweredValues) {
  if (!quillmar::testing::have_exiftool()) GTEST_SKIP() << "no exiftool";
  StampFixture f;
  int64_t robin = f.subject("Robin H\xc3\xa4le", "Hawks", "LU-26-1");
  int64_t amy = f.subject("amy Zed", "Owls", "LU-26-2");
  auto jpg = f.files / "IMG_1.jpg";
  quillmar::testing::write_test_photo(jpg, 64, 48);
  auto result = stamp_photo_metadata(f.db.pool(), exiftool(), f.photo(jpg.string(), {robin, amy}));
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(read_back(jpg, {"EXIF:UserComment", "IPTC:Keywords", "XMP-iptcExt:PersonInImage"}),
            answered(*result, false));
  // amy comes first although Robin was inserted and listed first, and although a byte-wise sort
  // puts "R" before "a".
  EXPECT_EQ((*result)[StampTarget::UserComment].value, "LU-26-2; LU-26-1");
}

TEST(StampWithExiftool, RawSidecarIsCreatedThenRewritten) {
  if (!quillmar::testing::have_exiftool()) GTEST_SKIP() << "no exiftool";
  StampFixture f;
  int64_t robin = f.subject("Robin Hale", "Hawks", "LU-26-1");
  // A camera file whose own blank UserComment must not win over the stamped one.
  auto raw = f.files / "IMG_2.CR2";
  quillmar::testing::write_camera_raw(raw);
  int64_t photo = f.photo(raw.string(), {robin});
  const std::vector<std::string> tags = {"XMP-exif:UserComment", "XMP-dc:Subject",
                                         "XMP-iptcExt:PersonInImage"};
  auto sidecar = f.files / "IMG_2.xmp";
  // The raw file's own capture time, which the new sidecar carries and a rewrite keeps.
  auto capture_time = [&] {
    return quillmar::testing::exiftool_read(sidecar, "XMP-exif:DateTimeOriginal");
  };

  auto first = stamp_photo_metadata(f.db.pool(), exiftool(), photo);
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_EQ(read_back(sidecar, tags), answered(*first, true));
  EXPECT_EQ(capture_time(), quillmar::testing::kCameraCaptureTime);

  {
    // The block ends the writer's life before the next stamping uses the same pool.
    auto w = f.db.pool().writer();
    ASSERT_TRUE(w->exec("UPDATE job_assignments SET stamp_value = 'LU-26-9'"));
    ASSERT_TRUE(w->exec("UPDATE subjects SET team_or_group = 'Owls'"));
  }
  auto second = stamp_photo_metadata(f.db.pool(), exiftool(), photo);
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_EQ(read_back(sidecar, tags), answered(*second, true));
  EXPECT_EQ((*second)[StampTarget::UserComment].value, "LU-26-9");
  EXPECT_EQ(capture_time(), quillmar::testing::kCameraCaptureTime);
  // ExifTool leaves an "_original" backup beside a file it edits unless told to overwrite, so this
  // shows that the rewrite asked for that.
  EXPECT_FALSE(std::filesystem::exists(f.files / "IMG_2.xmp_original"));
}

TEST(StampWithExiftool, TwoStampingsOfOneFileBothSucceed) {
  if (!quillmar::testing::have_exiftool()) GTEST_SKIP() << "no exiftool";
  StampFixture f;
  int64_t robin = f.subject("Robin Hale", "Hawks", "LU-26-1");
  auto jpg = f.files / "IMG_3.jpg";
  quillmar::testing::write_test_photo(jpg, 640, 480);
  int64_t photo = f.photo(jpg.string(), {robin});
  // Each thread writes only its own result, and both are read after the joins, so they need no
  // lock.
  Result<StampResult> a, b;
  std::thread t1([&] { a = stamp_photo_metadata(f.db.pool(), exiftool(), photo); });
  std::thread t2([&] { b = stamp_photo_metadata(f.db.pool(), exiftool(), photo); });
  t1.join();
  t2.join();
  ASSERT_TRUE(a) << a.error().chain();
  ASSERT_TRUE(b) << b.error().chain();
  // Decoding the picture shows that the overlapping rewrites left a readable image, not just two
  // successful answers.
  EXPECT_EQ(quillmar::testing::decoded_info(jpg).width, 640u);
  EXPECT_EQ(read_back(jpg, {"EXIF:UserComment"}), Json::parse(R"({"UserComment":"LU-26-1"})"));
}
