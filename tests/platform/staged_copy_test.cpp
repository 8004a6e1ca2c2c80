/*
 * Follows a copy from its hidden temporary name to its final one, and checks the folder after each
 * step. A StagedCopy is made in the destination folder, may be refused a taken name and tried
 * again, and is spent once placed. Dropping it unplaced removes the temporary file. The second
 * test checks that failed attempts leave the folder empty.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/no_overwrite.h"
#include "platform/temp_journal.h"
#include "support/temp_dir.h"

namespace quillmar::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Sorted because directory iteration has no set order; callers compare lists and rely on index 0.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Keeps just the permission bits, so the file type does not disturb the comparison.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

TEST(StagedCopy, WaitsHiddenUntilPlacedAndNeverTakesATakenName) {
  TempDir dir;
  // Past one stride of started disk writes, with no two stretches alike.
  std::string bytes(size_t(9) << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  write_file(dir / "src/photo.jpg", bytes);
  write_file(dir / "dest/taken.jpg", "someone's photo");

  auto staged = StagedCopy::make(dir / "src/photo.jpg", dir / "dest");
  ASSERT_TRUE(staged) << staged.error().chain();
  auto names = names_in(dir / "dest");
  ASSERT_EQ(names.size(), 2u);
  // A leading dot sorts before "taken.jpg", which puts the temporary first.
  EXPECT_TRUE(is_temp_name(names[0])) << names[0];

  auto refused = staged->place(dir / "dest/taken.jpg");
  ASSERT_TRUE(refused) << refused.error().chain();
  // Two layers: the outer result says whether the attempt worked, the inner bool whether the name
  // was free. A taken name is a false, not an error.
  EXPECT_FALSE(*refused);
  EXPECT_EQ(read_file(dir / "dest/taken.jpg"), "someone's photo");
  EXPECT_EQ(names_in(dir / "dest").size(), 2u) << "the copy waits for another name";

  auto placed = staged->place(dir / "dest/photo.jpg");
  ASSERT_TRUE(placed) << placed.error().chain();
  EXPECT_TRUE(*placed);
  // Compared with == so that a mismatch does not print two 9 MiB strings.
  EXPECT_TRUE(read_file(dir / "dest/photo.jpg") == bytes);
  EXPECT_EQ(mode_of(dir / "dest/photo.jpg"), 0644u);
  EXPECT_EQ(names_in(dir / "dest"), (std::vector<std::string>{"photo.jpg", "taken.jpg"}));
  // Here the outer result is false: placing a second time is an error.
  EXPECT_FALSE(staged->place(dir / "dest/again.jpg"));
  EXPECT_TRUE(sync_folder(dir / "dest"));

  // Dropped unplaced, it leaves nothing; asked to, it keeps the source's permission bits.
  ::chmod((dir / "src/photo.jpg").c_str(), 0600);
  {
    auto dropped = StagedCopy::make(dir / "src/photo.jpg", dir / "dest");
    ASSERT_TRUE(dropped);
  }
  EXPECT_EQ(names_in(dir / "dest").size(), 2u);
  auto kept = StagedCopy::make(dir / "src/photo.jpg", dir / "dest", /*keep_source_mode=*/true);
  ASSERT_TRUE(kept);
  ASSERT_TRUE(kept->place(dir / "dest/private.jpg"));
  EXPECT_EQ(mode_of(dir / "dest/private.jpg"), 0600u);
}

TEST(StagedCopy, ASourceThatCannotBeCopiedLeavesNothingBehind) {
  TempDir dir;
  fs::create_directories(dir / "src/folder.jpg");
  fs::create_directories(dir / "dest");
  const struct {
    const char* source;
    const char* folder;
    const char* error;
  } cases[] = {
      {"src/missing.jpg", "dest", "No such file or directory (os error 2)"},
      {"src/folder.jpg", "dest", "Is a directory (os error 21)"},
      {"src/photo.jpg", "dest/gone", "No such file or directory (os error 2)"},
  };
  // The source exists for the third row, so its error can come only from the missing folder.
  write_file(dir / "src/photo.jpg", "photo");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    auto staged = StagedCopy::make(dir / c.source, dir / c.folder);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().chain(), c.error);
    // For the third row this also shows that "dest/gone" was not created.
    EXPECT_TRUE(names_in(dir / "dest").empty());
  }
}

}  // namespace
}  // namespace quillmar::platform
