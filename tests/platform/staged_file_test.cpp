#include "platform/staged_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/temp_sweep.h"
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
  ASSERT_TRUE(staged->commit());
  EXPECT_EQ(testing::read_file(dir / "out.zip"), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  fs::create_directories(dir / "folder.zip");
  auto refused = StagedFile::create(dir / "folder.zip");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(), "Is a directory (os error 21)");
}

TEST(StagedFile, StagedNamesAreKnownToTheStartUpSweep) {
  for (const char* name : {"a.zip.part-Ab12Zq", "x.part-000000", "export.part-zzzzzz"}) {
    EXPECT_TRUE(is_staged_file_name(name)) << name;
    EXPECT_TRUE(is_stale_temp_name(name)) << name;
  }
  for (const char* name : {".part-Ab12Zq", "a.zip.part-Ab12Z", "a.zip.part-Ab12Zq7",
                           "a.zip.part_Ab12Zq", "a.zip.part-Ab-2Zq", "a.zip"})
    EXPECT_FALSE(is_staged_file_name(name)) << name;
}

}  // namespace
}  // namespace quillmar::platform
