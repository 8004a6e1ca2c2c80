/*
 * Checks that a StagedFile leaves the existing file alone until commit() swaps the new content in.
 * Written data waits under a temporary name in the same folder, and going out of scope uncommitted
 * discards it. A folder under the final name is refused at create(), before anything is written.
 */
#include "platform/staged_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/temp_journal.h"
#include "support/temp_dir.h"

namespace quillmar::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(StagedFile, ReplacesTheFinalFileOnlyOnCommitAndRefusesAFolderThere) {
  TempDir dir;
  write_file(dir / "out.zip", "old");
  {
    auto staged = StagedFile::create(dir / "out.zip");
    ASSERT_TRUE(staged);
    ASSERT_TRUE(staged->write("dropped"));
  }
  EXPECT_EQ(testing::read_file(dir / "out.zip"), "old");
  auto staged = StagedFile::create(dir / "out.zip");
  ASSERT_TRUE(staged);
  ASSERT_TRUE(staged->write("new"));
  for (const auto& e : fs::directory_iterator(dir.path())) {
    if (e.path().filename() == "out.zip") continue;
    EXPECT_TRUE(is_temp_name(e.path().filename().native())) << e.path();
  }
  ASSERT_TRUE(staged->commit());
  EXPECT_EQ(testing::read_file(dir / "out.zip"), "new");
  // Just the final file remains, so neither the dropped attempt nor the committed one left its
  // temporary behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  fs::create_directories(dir / "folder.zip");
  auto refused = StagedFile::create(dir / "folder.zip");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace quillmar::platform
