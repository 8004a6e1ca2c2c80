// Subject thumbnails on real JPEG and PNG files and a real database: the size rule, which
// sources are taken, the stored orientation, the atomic write, and the back-fill's counters.

#include "processing/thumbnails.h"

#include <gtest/gtest.h>

#include "support/photo_fixtures.h"
#include "support/test_db.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;
using testing::PhotoFormat;

TEST(SubjectThumbnail, SizeTable) {
  struct Case {
    uint32_t w, h, want_w, want_h;
  };
  // When the longer edge exceeds 256, both edges are scaled by 256 / longer edge and rounded. For
  // 4000 x 3000 the factor is 0.064, and 3000 * 0.064 = 192.
  const Case cases[] = {
      {200, 150, 200, 150},    // smaller than 256: never enlarged
      {256, 100, 256, 100},    // exactly 256
      {4000, 3000, 256, 192},  // landscape
      {3000, 4000, 192, 256},  // portrait
      {1000, 1000, 256, 256},  // square
      {257, 1, 256, 1},        // never below one pixel
      {3000, 2000, 256, 171},  // 170.67 rounds up
  };
  for (const Case& c : cases) {
    const image::Size s = processing::subject_thumbnail_size(c.w, c.h);
    EXPECT_EQ(s, (image::Size{c.want_w, c.want_h})) << c.w << "x" << c.h;
  }
}

// The members are built in the order written, so db must stay first: the app handle and both
// folders are taken from it. The thumbnail folder is only named here and never created, which lets
// tests check when the code under test makes it.
struct ThumbnailFixture : ::testing::Test {
  testing::TestDb db;
  AppHandle app = db.app();
  fs::path photos = db.dir().path() / "photos";
  fs::path thumbs = db.dir().path() / "thumbnails";

  void SetUp() override {
    fs::create_directories(photos);
    // The eight subjects start with a NULL thumbnail_path. The tests refer to them by these fixed
    // ids.
    exec(
        "INSERT INTO organizations (id, name) VALUES (1, 'O');"
        "INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES "
        "(1, 'a', 'A', 1), (2, 'b', 'B', 1), (3, 'c', 'C', 1), (4, 'd', 'D', 1), "
        "(5, 'e', 'E', 1), (6, 'f', 'F', 1), (7, 'g', 'G', 1), (8, 'h', 'H', 1)");
  }
  // A failed assertion here ends only this helper and marks the test as failed; the calling test
  // goes on to its next line.
  void exec(const std::string& sql) {
    auto r = db.pool().writer()->exec(sql);
    ASSERT_TRUE(r) << r.error().chain();
  }
  // A NULL column comes back as the text "NULL", and a failed query as its error text, so a
  // failing comparison prints the cause.
  std::string thumbnail_path(int64_t id) {
    auto r = db.pool().writer()->query_one(
        "SELECT IFNULL(thumbnail_path, 'NULL') FROM subjects WHERE id = ?1",
        [](db::Statement& s) { return s.text(0); }, id);
    return r ? *r : r.error().chain();
  }
};

// Runs one subject per source through the whole path: scaling, writing the file and storing its
// path. It then repeats subject 1 to check replacement.
TEST_F(ThumbnailFixture, WritesScaledJpegsAndRecordsThem) {
  struct Case {
    std::string name;
    uint32_t w, h;
    PhotoFormat format;
    uint32_t want_w, want_h;
  };
  // The upper-case extension shows that the match ignores case. For tall.JPG the factor is 256 /
  // 400 = 0.64, giving 192 x 256.
  const Case cases[] = {
      {"wide.jpg", 1000, 500, PhotoFormat::Jpeg, 256, 128},
      {"tall.JPG", 300, 400, PhotoFormat::Jpeg, 192, 256},
      {"small.jpeg", 200, 150, PhotoFormat::Jpeg, 200, 150},
      {"clear.png", 600, 300, PhotoFormat::PngWithAlpha, 256, 128},
  };
  int64_t id = 1;
  for (const Case& c : cases) {
    testing::write_test_photo(photos / c.name, c.w, c.h, c.format);
    // The result has two layers: an error when the work failed, and an empty value when the source
    // is of a kind that is not taken. The path is therefore read with a double dereference, after
    // both layers are checked.
    auto made = processing::make_subject_thumbnail(app, db.pool(), id, photos / c.name);
    ASSERT_TRUE(made) << c.name << ": " << made.error().chain();
    ASSERT_TRUE(*made) << c.name;
    // The file is named after the subject's id, not after the source, so a subject has one
    // thumbnail path whatever photo it came from.
    const fs::path want = thumbs / (std::to_string(id) + ".jpg");
    EXPECT_EQ(**made, want.string());
    EXPECT_EQ(thumbnail_path(id), want.string());
    const auto info = testing::decoded_info(want);
    EXPECT_EQ(info.width, c.want_w) << c.name;
    EXPECT_EQ(info.height, c.want_h) << c.name;
    // The PNG source has an alpha channel, which a JPEG cannot hold, so three bands show that it
    // was removed.
    EXPECT_EQ(info.bands, 3) << c.name;
    // The sample lies 20% in from the left and the top. Red there shows that the picture was
    // scaled without being mirrored or turned.
    EXPECT_EQ(testing::quadrant_colour_at(want, 0.2, 0.2), 'R') << c.name;
    ++id;
  }
  // A new thumbnail for the same subject replaces the file; no temporary names stay behind.
  ASSERT_TRUE(processing::make_subject_thumbnail(app, db.pool(), 1, photos / "small.jpeg"));
  // Subject 1 had a 256-pixel thumbnail from wide.jpg, so a width of 200 proves the new file took
  // its place.
  EXPECT_EQ(testing::decoded_info(thumbs / "1.jpg").width, 200u);
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(thumbs)) {
    ++files;
    EXPECT_EQ(entry.path().extension(), ".jpg") << entry.path();
  }
  // Five thumbnails were written for four subjects, so four files means that the replacement added
  // none.
  EXPECT_EQ(files, 4u);
}

TEST_F(ThumbnailFixture, KeepsTheStoredOrientation) {
  if (!testing::have_exiftool()) GTEST_SKIP() << "exiftool not on PATH";
  testing::write_test_photo(photos / "turned.jpg", 800, 400);
  // EXIF orientation 6 asks a viewer to turn the picture by 90 degrees. The pixels must stay on
  // the stored grid: 800 x 400 gives 256 x 128, where turning them would give 128 x 256.
  testing::exiftool_write(photos / "turned.jpg", {"-Orientation#=6"});
  ASSERT_TRUE(processing::make_subject_thumbnail(app, db.pool(), 1, photos / "turned.jpg"));
  const auto info = testing::decoded_info(thumbs / "1.jpg");
  EXPECT_EQ(info.width, 256u);
  EXPECT_EQ(info.height, 128u);
  EXPECT_EQ(testing::quadrant_colour_at(thumbs / "1.jpg", 0.2, 0.2), 'R');
}

// Separates two outcomes: a source of the wrong kind is a success without a thumbnail, while a
// JPEG or PNG that cannot be used is an error.
TEST_F(ThumbnailFixture, SourcesThatAreNotJpegOrPngAndFailures) {
  testing::write_test_photo(photos / "photo.webp", 64, 64, PhotoFormat::Webp);
  testing::write_test_photo(photos / "photo.tif", 64, 64, PhotoFormat::Tiff);
  testing::write_test_photo(photos / "noext", 64, 64);
  testing::write_test_photo(photos / ".jpg", 64, 64);
  // The choice is made from the file extension before the file is opened: x.heic does not exist
  // and still gives no error. The name ".jpg" has no extension by the rules of std::filesystem, so
  // it is refused although its content is a JPEG.
  for (const std::string& source :
       {(photos / "photo.webp").string(), (photos / "photo.tif").string(),
        (photos / "x.heic").string(), (photos / "noext").string(), (photos / ".jpg").string(),
        std::string("alternate:detection_id=7")}) {
    auto made = processing::make_subject_thumbnail(app, db.pool(), 1, source);
    ASSERT_TRUE(made) << source;
    EXPECT_FALSE(*made) << source;
  }
  // A refused source leaves no trace, not even an empty thumbnail folder.
  EXPECT_FALSE(fs::exists(thumbs));
  EXPECT_EQ(thumbnail_path(1), "NULL");

  const fs::path missing = photos / "gone.jpg";
  testing::write_file(photos / "broken.png", "not a png");
  // A missing file and an unreadable one get the same outer message, so callers can rely on
  // "decoding" plus the path for both.
  for (const fs::path& bad : {missing, photos / "broken.png"}) {
    auto made = processing::make_subject_thumbnail(app, db.pool(), 1, bad);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().outermost(), "decoding " + bad.string());
  }
  EXPECT_FALSE(fs::exists(thumbs / "1.jpg"));

  // No data folder: the failure comes before any file is written.
  testing::write_test_photo(photos / "ok.jpg", 64, 64);
  // Empty AppPaths give the app no data folder, so the target path cannot be worked out.
  AppHandle bare{AppPaths{}};
  auto made = processing::make_subject_thumbnail(bare, db.pool(), 1, photos / "ok.jpg");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().outermost(), "resolving app data dir");

  // A file where the folder belongs.
  testing::write_file(thumbs, "in the way");
  // The plain file can stand at this path because the earlier failures left no folder there:
  // decoding comes before the folder is created.
  made = processing::make_subject_thumbnail(app, db.pool(), 1, photos / "ok.jpg");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().outermost(), "creating thumbnail dir " + thumbs.string());
}

// Runs the back-fill twice over the same rows, then once with a missing table, to show what is
// counted, what is tried again and what stops the run.
TEST_F(ThumbnailFixture, BackfillCountsEverySubjectOnce) {
  testing::write_test_photo(photos / "new.jpg", 400, 300);
  testing::write_test_photo(photos / "old.jpg", 400, 300);
  testing::write_test_photo(photos / "pic.tif", 64, 64, PhotoFormat::Tiff);
  const std::string p = photos.string();
  // Subject 3 has an older usable photo, but only the newest reference by created_at is
  // considered. Subject 7 names a thumbnail that does not exist, and the stored text alone keeps
  // it out of the scan.
  exec(R"SQL(
UPDATE subjects SET thumbnail_path = '' WHERE id = 1;
UPDATE subjects SET thumbnail_path = '   ' WHERE id = 6;
UPDATE subjects SET thumbnail_path = '/nowhere/7.jpg' WHERE id = 7;
INSERT INTO face_embeddings (subject_id, embedding, source_image_path, created_at) VALUES
  (1, x'00', ')SQL" +
       p + R"SQL(/old.jpg', '2025-01-01'),
  (1, x'00', ')SQL" +
       p + R"SQL(/new.jpg', '2026-01-01'),
  (3, x'00', ')SQL" +
       p + R"SQL(/old.jpg', '2025-01-01'),
  (3, x'00', NULL, '2026-01-01'),
  (4, x'00', ')SQL" +
       p + R"SQL(/pic.tif', '2026-01-01'),
  (5, x'00', ')SQL" +
       p + R"SQL(/gone.jpg', '2026-01-01'),
  (6, x'00', ')SQL" +
       p + R"SQL(/new.jpg', '2026-01-01'),
  (8, x'00', 'alternate:detection_id=4', '2026-01-01'),
  (8, x'00', '  ', '2027-01-01');
)SQL");
  // 1 generated from its newest reference; 2 no reference, 3 newest has no path, 4 a TIFF,
  // 8 a blank path: skipped; 5 a missing JPEG: errored; 6 and 7 have a thumbnail text.
  auto first = processing::backfill_subject_thumbnails(app, db.pool());
  ASSERT_TRUE(first) << first.error().chain();
  // Subjects 1, 2, 3, 4, 5 and 8 are scanned. One is generated, four are skipped and one fails: 1
  // + 4 + 1 = 6.
  EXPECT_EQ(first->to_json().dump(),
            R"({"scanned":6,"generated":1,"skipped_no_source":4,"errored":1})");
  EXPECT_EQ(thumbnail_path(1), (thumbs / "1.jpg").string());
  EXPECT_EQ(testing::decoded_info(thumbs / "1.jpg").width, 256u);
  EXPECT_EQ(thumbnail_path(6), "   ");

  auto second = processing::backfill_subject_thumbnails(app, db.pool());
  ASSERT_TRUE(second);
  // Subject 1 now has a path and leaves the scan. Skips and errors are not recorded on the
  // subject, so the other five are tried again with the same result.
  EXPECT_EQ(second->to_json().dump(),
            R"({"scanned":5,"generated":0,"skipped_no_source":4,"errored":1})");

  exec("DROP TABLE face_embeddings");
  // When the subjects cannot be selected the whole call fails, unlike a bad photo, which only adds
  // to the error count.
  auto failed = processing::backfill_subject_thumbnails(app, db.pool());
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().outermost().find("no such table: face_embeddings"), std::string::npos);
}

}  // namespace
}  // namespace quillmar
