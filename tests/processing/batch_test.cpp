/*
 * Checks how photo files are named, placed and moved, using real temporary folders and a test
 * database. The name helpers come first as pure string cases, then the search for a free name,
 * then the placing loop, which hands each candidate path to a caller's attempt and goes on when
 * that returns false. The move tests rely on a three-way result: true for moved, false for a
 * target that already exists, and an error for a failed system call. The last test checks that a
 * rating row follows its file path.
 */
#include "processing/transfer/batch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/final_name.h"
#include "support/temp_dir.h"
#include "support/test_db.h"

namespace quillmar::processing {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

TEST(FreeNames, LetterSuffixesGoBeforeTheExtension) {
  // The count has no zero digit: Z is 26 and the next value is AA, not BA. One and two letters
  // cover 26 + 26 * 26 = 702 values, so 703 is the first with three.
  for (auto [n, want] : std::vector<std::pair<unsigned, std::string>>{
           {1, "A"}, {26, "Z"}, {27, "AA"}, {28, "AB"}, {52, "AZ"}, {702, "ZZ"}, {703, "AAA"}})
    EXPECT_EQ(letter_suffix(n), want) << n;
  // Only the last dot counts as the start of the extension, even when it is the first or last
  // character; without a dot the letter goes at the end.
  for (auto [name, want] :
       std::vector<std::pair<std::string, std::string>>{{"IMG_0001.jpg", "IMG_0001A.jpg"},
                                                        {"README", "READMEA"},
                                                        {"archive.tar.gz", "archive.tarA.gz"},
                                                        {".hidden", "A.hidden"},
                                                        {"photo.", "photoA."}})
    EXPECT_EQ(suffixed_name(name, 1), want) << name;
}

TEST(FreeNames, FinalNameComponent) {
  // A trailing slash or "." is skipped to reach the name before it, where std::filesystem's
  // filename() would give "" or ".". A path ending in ".." has no name.
  for (auto [path, want] :
       std::vector<std::pair<std::string, std::optional<std::string>>>{{"/a/b.jpg", "b.jpg"},
                                                                       {"/a/b/", "b"},
                                                                       {"/a/b/.", "b"},
                                                                       {"b.jpg", "b.jpg"},
                                                                       {"/", std::nullopt},
                                                                       {"", std::nullopt},
                                                                       {"/a/..", std::nullopt}})
    EXPECT_EQ(final_name(path), want) << path;
}

TEST(FreeNames, TakenNamesIncludeDanglingLinksAndFolders) {
  testing::TempDir dir;
  write_file(dir / "IMG.jpg", "");
  write_file(dir / "IMGA.jpg", "");
  // A check that follows links would call this name free, because the link's target does not
  // exist.
  ASSERT_EQ(::symlink("/nowhere/at/all", (dir / "IMGB.jpg").c_str()), 0);
  fs::create_directories(dir / "IMGC.jpg");
  auto d = unique_destination(dir.path(), "IMG.jpg");
  // A, B and C are held by a file, a link and a folder, so the fourth letter is the first one
  // free.
  EXPECT_EQ(d.target, dir / "IMGD.jpg");
  EXPECT_TRUE(d.suffixed);
  auto free = unique_destination(dir.path(), "other.jpg");
  EXPECT_EQ(free.target, dir / "other.jpg");
  EXPECT_FALSE(free.suffixed);
}

TEST(FreeNames, PlacementRetriesWhenANameIsTakenMeanwhileAndGivesUpAfter999) {
  testing::TempDir dir;
  int tries = 0;
  Destination placed;
  // Another writer takes the first pick between the check and the write.
  auto attempt = [&](const fs::path& target) -> Result<bool> {
    // Returning false means the name was lost to someone else, not that the write failed, so the
    // loop must try again with aA.jpg.
    if (++tries == 1) {
      write_file(target, "theirs");
      return false;
    }
    write_file(target, "mine");
    return true;
  };
  ASSERT_TRUE(place_at_free_name(dir.path(), "a.jpg", attempt, placed));
  EXPECT_EQ(placed.target, dir / "aA.jpg");
  EXPECT_EQ(read_file(dir / "a.jpg"), "theirs");

  write_file(dir / "z", "");
  // Takes z itself and each suffixed form up to the limit. With no extension, the suffix is simply
  // appended.
  for (unsigned n = 1; n <= kMaxNameSuffix; ++n) write_file(dir / ("z" + letter_suffix(n)), "");
  // With each candidate already on disk, the search must end in an error before any attempt is
  // made.
  auto never = [&](const fs::path&) -> Result<bool> {
    ADD_FAILURE() << "no name is free";
    return true;
  };
  auto full = place_at_free_name(dir.path(), "z", never, placed);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().outermost(), "no free name for z in " + dir.path().string());
}

TEST(MoveFile, NeverReplacesAndCleansUpWhenTheSourceCannotBeDeleted) {
  testing::TempDir dir;
  write_file(dir / "src/a.jpg", "A");
  write_file(dir / "dst/a.jpg", "there");
  auto taken = move_file(dir / "src/a.jpg", dir / "dst/a.jpg");
  ASSERT_TRUE(taken);
  EXPECT_FALSE(*taken);
  EXPECT_EQ(read_file(dir / "dst/a.jpg"), "there");
  // This move succeeds only because the refused one above left the source in place.
  ASSERT_TRUE(*move_file(dir / "src/a.jpg", dir / "dst/b.jpg"));
  EXPECT_FALSE(fs::exists(dir / "src/a.jpg"));
  auto gone = move_file(dir / "src/a.jpg", dir / "dst/c.jpg");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().outermost(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir / "dst/c.jpg"));
}

// Moving between two file systems takes the copy path; /dev/shm is a tmpfs of its own.
TEST(MoveFile, AcrossFileSystemsCopiesThenDeletes) {
  testing::TempDir dir;
  char shm_tmpl[] = "/dev/shm/quillmar-move-XXXXXX";
  // mkdtemp writes the final name into its argument, hence the mutable array.
  if (!::mkdtemp(shm_tmpl)) GTEST_SKIP() << "no /dev/shm";
  fs::path other(shm_tmpl);
  write_file(dir / "a.jpg", "bytes");
  auto moved = move_file(dir / "a.jpg", other / "a.jpg");
  ASSERT_TRUE(moved) << moved.error().chain();
  EXPECT_TRUE(*moved);
  EXPECT_EQ(read_file(other / "a.jpg"), "bytes");
  EXPECT_FALSE(fs::exists(dir / "a.jpg"));
  // A source that cannot be deleted: the copy is removed again so a retry makes no second one.
  write_file(other / "ro/b.jpg", "b");
  // Deleting a file needs write permission on its folder, so the copy can still read b.jpg but the
  // delete fails.
  fs::permissions(other / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  // Root passes this check whatever the mode bits say, and the delete would then succeed, so the
  // case is skipped.
  if (::access((other / "ro").c_str(), W_OK) != 0) {
    auto stuck = move_file(other / "ro/b.jpg", dir / "b.jpg");
    ASSERT_FALSE(stuck);
    EXPECT_EQ(stuck.error().outermost(), "Permission denied (os error 13)");
    EXPECT_FALSE(fs::exists(dir / "b.jpg"));
    EXPECT_TRUE(fs::exists(other / "ro/b.jpg"));
  }
  // Without write permission back on the folder, remove_all could not delete the file inside it.
  fs::permissions(other / "ro", fs::perms::owner_all);
  fs::remove_all(other);
}

TEST(CarryOverRating, CopyGivesANewRowMoveReKeysAndAMissingRowChangesNothing) {
  testing::TestDb db;
  {
    auto w = db.pool().writer();
    ASSERT_TRUE(w->exec(
        "INSERT INTO photo_ratings (file_path, rating, color_label) VALUES ('/a.jpg', 4, 'red'),"
        " ('/taken.jpg', 1, NULL)"));
  }
  auto rows = [&] {
    auto w = db.pool().writer();
    std::vector<std::string> out;
    // In SQLite, joining a NULL makes the whole string NULL, so a missing label is shown as '-'.
    auto st = w->prepare(
        "SELECT file_path || ':' || rating || ':' || IFNULL(color_label, '-') FROM photo_ratings "
        "ORDER BY file_path");
    while (*st->step()) out.push_back(st->text(0));
    return out;
  };
  ASSERT_TRUE(carry_over_rating(db.pool(), TransferMode::Copy, "/a.jpg", "/b.jpg"));
  // A source without a rating is a success that adds no row for /c.jpg.
  ASSERT_TRUE(carry_over_rating(db.pool(), TransferMode::Copy, "/none.jpg", "/c.jpg"));
  EXPECT_EQ(rows(), (std::vector<std::string>{"/a.jpg:4:red", "/b.jpg:4:red", "/taken.jpg:1:-"}));
  ASSERT_TRUE(carry_over_rating(db.pool(), TransferMode::Move, "/b.jpg", "/d.jpg"));
  // The target path already has a row, so the move fails and both rows keep their values.
  EXPECT_FALSE(carry_over_rating(db.pool(), TransferMode::Move, "/a.jpg", "/taken.jpg"));
  EXPECT_EQ(rows(), (std::vector<std::string>{"/a.jpg:4:red", "/d.jpg:4:red", "/taken.jpg:1:-"}));
}

}  // namespace
}  // namespace quillmar::processing
