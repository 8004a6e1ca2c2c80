/*
 * Checks the rules for target names, then drives ingest and batch rename over real files and a
 * real database. The batch tests share one fixture, which holds the database, a source folder and
 * a destination folder, and which turns short file names into full requests. Each batch test lays
 * out files, runs a batch and then compares the counts, the per-photo errors, the bytes on disk
 * and the rows keyed by file path. A bad name or a missing source fails one photo and the rest go
 * on, while lists of unequal length fail the whole call. Sidecar tests need exiftool and skip
 * themselves without it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "exif/exiftool_path.h"
#include "processing/transfer/ingest.h"
#include "processing/transfer/rename.h"
#include "store/photo_index.h"
#include "support/photo_fixtures.h"
#include "support/test_db.h"

namespace quillmar::processing {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

TEST(TargetNames, SafeNamesSplitIntoFolderAndFile) {
  // Backslash counts as a separator on every platform, so "..\\x.jpg" is a parent step and not an
  // odd file name. "a/.." is refused here as unsafe, not below as empty. The message quotes the
  // name exactly as it was given.
  for (auto bad : {"..\\x.jpg", "C:x.jpg", "\\x.jpg", "/x.jpg", "a/../x.jpg", "a/.."}) {
    auto r = validate_target_name(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().outermost(), std::string("unsafe path in target name: ") + bad);
  }
  // The system would cut the name at the NUL and rename the file to "final.jpg".
  const std::string with_nul("final.jpg\0-2.jpg", 17);
  // The explicit length above keeps the bytes after the NUL, which a plain C string constructor
  // would drop. The error must carry them too, since std::string compares its full length.
  auto nul = validate_target_name(with_nul);
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().outermost(), "unsafe path in target name: " + with_nul);
  // "." parts and repeated slashes drop out, so these names leave no file name at all and get
  // their own error.
  for (auto empty : {"", ".", "./", ".//."}) {
    auto r = validate_target_name(empty);
    ASSERT_FALSE(r) << empty;
    EXPECT_EQ(r.error().outermost(), std::string("empty target name: ") + empty);
  }
  // The backslash becomes a separator and the "." part vanishes, which leaves folder sub/day1 and
  // file x.jpg.
  auto sub = validate_target_name("sub\\day1/./x.jpg");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->folder, fs::path("sub/day1"));
  EXPECT_EQ(sub->file_name, "x.jpg");
}

// googletest builds a new fixture for each test, so no files or rows pass from one test to the
// next. db must stay the first member, because card and dest are initialised from it in
// declaration order.
struct BatchTest : ::testing::Test {
  testing::TestDb db;
  fs::path card = db.dir() / "card";
  fs::path dest = db.dir() / "dest";
  // The row is keyed by the full path string, so rating_of finds it only under the same spelling.
  // A failed ASSERT leaves this helper, not the test that called it.
  void rate(const fs::path& p, int rating) {
    auto w = db.pool().writer();
    ASSERT_TRUE(w->exec_params("INSERT INTO photo_ratings (file_path, rating) VALUES (?1, ?2)",
                               p.string(), rating));
  }
  // A missing row and a failed query both come back as nullopt.
  std::optional<int64_t> rating_of(const fs::path& p) {
    auto w = db.pool().writer();
    auto r = w->query_optional(
        "SELECT rating FROM photo_ratings WHERE file_path = ?1",
        [](db::Statement& st) { return st.int64(0); }, p.string());
    return r ? *r : std::nullopt;
  }
  Result<BatchResult> ingest(std::vector<std::string> sources, std::vector<std::string> names,
                             std::string mode, bool xmp, bool overwrite = false) {
    IngestRequest req;
    // Sources are taken relative to card, but target names pass through untouched, so unsafe names
    // and lists of unequal length reach ingest_files as written.
    for (auto& s : sources) req.paths.push_back((card / s).string());
    req.target_names = std::move(names);
    req.dest = dest.string();
    req.mode = std::move(mode);
    req.xmp_overwrite = overwrite;
    std::optional<fs::path> exiftool;
    // Without xmp the path stays nullopt and the test can run where exiftool is absent. Callers
    // that pass xmp check have_exiftool() first, because the result is dereferenced here.
    if (xmp) exiftool = *exif::resolve_exiftool_path(db.app());
    return ingest_files(db.pool(), req, exiftool);
  }
};

TEST_F(BatchTest, IngestChecksNamesAndNeverReplaces) {
  write_file(dest / "b.jpg", "taken");
  fs::create_directories(dest / "folder.jpg");
  // The answer holds positions in the given list, not names: a.jpg at 0 is free, b.jpg at 1 is a
  // file, and folder.jpg at 2 is taken although it is a directory.
  EXPECT_EQ(taken_target_names(dest.string(), {"a.jpg", "b.jpg", "folder.jpg"}),
            (std::vector<uint64_t>{1, 2}));
  EXPECT_TRUE(taken_target_names(dest.string(), {}).empty());

  // None of these sources exists yet, so the length error also shows that the lists are compared
  // before the files matter.
  auto mismatch = ingest({"1.jpg", "2.jpg", "3.jpg"}, {"a", "b"}, "copy", false);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().outermost(),
            "ingest: sources (3) and target_names (2) length mismatch");
  // With the destination gone, the next call can show that a refused batch does not create it.
  fs::remove_all(dest);
  auto nothing = ingest({"1.jpg"}, {"a", "b"}, "copy", false);
  EXPECT_FALSE(nothing);
  EXPECT_FALSE(fs::exists(dest));

  write_file(card / "1.jpg", "one");
  write_file(card / "2.jpg", "two");
  write_file(card / "3.jpg", "three");
  write_file(dest / "x.jpg", "old");
  rate(card / "1.jpg", 5);
  // The pairs in order: 1.jpg finds x.jpg taken and lands at xA.jpg; 2.jpg goes to sub/day1/y.jpg,
  // whose folders ingest creates; 3.jpg has an unsafe name; gone.jpg does not exist; the second
  // 2.jpg has an empty name. That makes 2 succeeded, 1 renamed and 3 failed, with failures in
  // input order.
  auto r = ingest({"1.jpg", "2.jpg", "3.jpg", "gone.jpg", "2.jpg"},
                  {"x.jpg", "sub\\day1\\y.jpg", "..\\z.jpg", "w.jpg", "."}, "copy", false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->succeeded, 2u);
  EXPECT_EQ(r->renamed, 1u);
  ASSERT_EQ(r->failed.size(), 3u);
  EXPECT_EQ(r->failed[0].error, "unsafe path in target name: ..\\z.jpg");
  EXPECT_EQ(r->failed[1].error, "No such file or directory (os error 2)");
  EXPECT_EQ(r->failed[2].error, "empty target name: .");
  EXPECT_EQ(read_file(dest / "x.jpg"), "old");
  EXPECT_EQ(read_file(dest / "xA.jpg"), "one");
  EXPECT_EQ(read_file(dest / "sub/day1/y.jpg"), "two");
  EXPECT_EQ(rating_of(dest / "xA.jpg"), 5);
  EXPECT_EQ(rating_of(card / "1.jpg"), 5);  // a copy leaves the source's row
}

// Covers both sidecar spellings, IMG_1.xmp and IMG_2.JPG.xmp. A raw file's sidecar travels as a
// file beside it, while a JPEG's sidecar is written into the copy.
TEST_F(BatchTest, IngestCarriesSidecars) {
  if (!testing::have_exiftool()) GTEST_SKIP() << "no exiftool";
  // exiftool builds the sidecar from a throwaway JPEG. Its -o option refuses to replace an
  // existing file, so each sidecar path must still be free.
  auto make_sidecar = [&](const fs::path& at, const std::string& title) {
    testing::write_test_photo(db.dir() / "tmp.jpg", 8, 8);
    ASSERT_EQ(std::system(("exiftool -q -XMP-dc:Title='" + title + "' -o '" + at.string() + "' '" +
                           (db.dir() / "tmp.jpg").string() + "' >/dev/null 2>&1")
                              .c_str()),
              0);
  };
  fs::create_directories(card);
  write_file(card / "IMG_1.CR2", "raw one");
  make_sidecar(card / "IMG_1.xmp", "raw title");
  testing::write_test_photo(card / "IMG_2.JPG", 16, 16);
  make_sidecar(card / "IMG_2.JPG.xmp", "direct title");
  testing::write_test_photo(card / "IMG_3.jpg", 16, 16);
  testing::exiftool_write(card / "IMG_3.jpg", {"-XMP-dc:Description=own"});
  make_sidecar(card / "IMG_3.xmp", "third");
  write_file(card / "IMG_4.NEF", "raw four");
  make_sidecar(card / "IMG_4.xmp", "four");
  write_file(dest / "Team_004.xmp", "someone else's sidecar");

  auto moved = ingest({"IMG_1.CR2"}, {"Team_001.CR2"}, "move", true);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->succeeded, 1u);
  EXPECT_EQ(read_file(dest / "Team_001.CR2"), "raw one");
  EXPECT_EQ(testing::exiftool_read(dest / "Team_001.xmp", "XMP-dc:Title"), "raw title");
  EXPECT_FALSE(fs::exists(card / "IMG_1.xmp"));

  // All three count as succeeded, although the sidecar name for IMG_4.NEF is already taken at the
  // destination: that conflict does not fail the photo.
  auto copied = ingest({"IMG_2.JPG", "IMG_3.jpg", "IMG_4.NEF"},
                       {"Team_002.JPG", "Team_003.jpg", "Team_004.NEF"}, "copy", true);
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->succeeded, 3u);
  EXPECT_EQ(testing::exiftool_read(dest / "Team_002.JPG", "XMP-dc:Title"), "direct title");
  EXPECT_TRUE(fs::exists(card / "IMG_2.JPG.xmp"));
  // Without overwrite, the file's own XMP stays beside the sidecar's.
  EXPECT_EQ(testing::exiftool_read(dest / "Team_003.jpg", "XMP-dc:Title"), "third");
  EXPECT_EQ(testing::exiftool_read(dest / "Team_003.jpg", "XMP-dc:Description"), "own");
  // A sidecar already at the raw copy's sidecar name keeps its content.
  EXPECT_EQ(read_file(dest / "Team_004.xmp"), "someone else's sidecar");
  EXPECT_TRUE(fs::exists(card / "IMG_4.xmp"));

  // Ingest also indexes the photo under its destination path, with exactly one row.
  auto w = db.pool().writer();
  auto indexed = w->query_one(
      "SELECT COUNT(*) FROM photo_index WHERE file_path = ?1",
      [](db::Statement& st) { return st.int64(0); }, (dest / "Team_002.JPG").string());
  ASSERT_TRUE(indexed);
  EXPECT_EQ(*indexed, 1);
}

TEST_F(BatchTest, IngestWithOverwriteClearsTheFilesOwnXmp) {
  if (!testing::have_exiftool()) GTEST_SKIP() << "no exiftool";
  testing::write_test_photo(card / "a.jpg", 16, 16);
  testing::exiftool_write(card / "a.jpg", {"-XMP-dc:Description=own"});
  testing::write_test_photo(db.dir() / "tmp.jpg", 8, 8);
  ASSERT_EQ(std::system(("exiftool -q -XMP-dc:Title=new -o '" + (card / "a.xmp").string() + "' '" +
                         (db.dir() / "tmp.jpg").string() + "' >/dev/null 2>&1")
                            .c_str()),
            0);
  // The last argument sets xmp_overwrite. Title comes from the sidecar and the photo's own
  // Description is gone, where the same setup without overwrite keeps it.
  ASSERT_TRUE(ingest({"a.jpg"}, {"b.jpg"}, "copy", true, true));
  EXPECT_EQ(testing::exiftool_read(dest / "b.jpg", "XMP-dc:Title"), "new");
  EXPECT_EQ(testing::exiftool_read(dest / "b.jpg", "XMP-dc:Description"), "");
}

TEST_F(BatchTest, RenameSwapsInsideOneBatchAndCarriesRatings) {
  write_file(card / "1.jpg", "one");
  write_file(card / "2.jpg", "two");
  write_file(card / "a.jpg", "a");
  write_file(card / "taken.jpg", "taken");
  write_file(card / "b.jpg", "b");
  rate(card / "1.jpg", 3);
  rate(card / "a.jpg", 1);
  std::vector<std::string> paths{(card / "1.jpg").string(),
                                 (card / "2.jpg").string(),
                                 (card / "a.jpg").string(),
                                 (card / "b.jpg").string(),
                                 (card / "b.jpg").string(),
                                 (card / "b.jpg").string(),
                                 "/"};
  // Pairs run in order. 1.jpg wants 2.jpg, which is still there, so it becomes 2A.jpg; 2.jpg then
  // finds 1.jpg free; a.jpg keeps its own name and is no conflict; b.jpg becomes takenA.jpg. That
  // gives 4 succeeded and 2 renamed, and the last three entries fail.
  auto r = rename_batch(db.pool(), paths,
                        {"2.jpg", "1.jpg", "a.jpg", "taken.jpg", "C:x.jpg", "sub\\x.jpg", "x.jpg"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->destination_folder, card.string());
  EXPECT_EQ(r->succeeded, 4u);
  EXPECT_EQ(r->renamed, 2u);
  ASSERT_EQ(r->failed.size(), 3u);
  EXPECT_EQ(r->failed[0].error, "unsafe path in target name: C:x.jpg");
  EXPECT_EQ(r->failed[1].error, "No such file or directory (os error 2)");  // the moved b.jpg
  EXPECT_EQ(r->failed[2].error, "source has no parent directory");
  EXPECT_EQ(read_file(card / "2A.jpg"), "one");
  EXPECT_EQ(read_file(card / "1.jpg"), "two");
  EXPECT_EQ(read_file(card / "a.jpg"), "a");
  EXPECT_EQ(read_file(card / "takenA.jpg"), "b");
  EXPECT_EQ(rating_of(card / "2A.jpg"), 3);
  // The rating moved to 2A.jpg with its photo, so the unrated photo now called 1.jpg must not
  // inherit it.
  EXPECT_EQ(rating_of(card / "1.jpg"), std::nullopt);
  EXPECT_EQ(rating_of(card / "a.jpg"), 1);

  const std::string with_nul("final.jpg\0-2.jpg", 17);
  auto nul = rename_batch(db.pool(), {(card / "a.jpg").string()}, {with_nul});
  ASSERT_TRUE(nul);
  EXPECT_EQ(nul->succeeded, 0u);
  ASSERT_EQ(nul->failed.size(), 1u);
  EXPECT_EQ(nul->failed[0].error, "unsafe path in target name: " + with_nul);
  EXPECT_EQ(read_file(card / "a.jpg"), "a");
  EXPECT_FALSE(fs::exists(card / "final.jpg"));

  auto mismatch = rename_batch(db.pool(), {paths[0], paths[1]}, {"a", "b", "c"});
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().outermost(),
            "rename_batch: sources (2) and target_names (3) length mismatch");
  // An empty batch is a success, and its JSON pins the key order and the empty folder string.
  auto empty = rename_batch(db.pool(), {}, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(batch_result_json(*empty).dump(),
            R"({"total":0,"succeeded":0,"failed":[],"renamed":0,"destination_folder":""})");
}

// Unlike ingest, rename does not create folders. c.jpg exists, so the error is about the missing
// sub folder, and the source stays where it was.
TEST_F(BatchTest, RenameIntoAMissingSubFolderFails) {
  write_file(card / "c.jpg", "c");
  auto r = rename_batch(db.pool(), {(card / "c.jpg").string()}, {"sub\\x.jpg"});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->failed.size(), 1u);
  EXPECT_EQ(r->failed[0].error, "No such file or directory (os error 2)");
  EXPECT_TRUE(fs::exists(card / "c.jpg"));
}

}  // namespace
}  // namespace quillmar::processing
