#include "platform/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace quillmar::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(FileIo, AtomicWriteReplacesWholeFilesWithTheGivenMode) {
  TempDir dir;
  fs::path f = dir / "state.json";
  write_file(f, "old content that is longer");
  ::chmod(f.c_str(), 0644);
  ASSERT_TRUE(write_file_atomically(f, "new", 0600));
  EXPECT_EQ(read_file(f), "new");
  EXPECT_EQ(mode_of(f), 0600u);
  ASSERT_TRUE(write_file_atomically(dir / "fresh", std::string(200000, 'x'), 0640));
  EXPECT_EQ(fs::file_size(dir / "fresh"), 200000u);
  EXPECT_EQ(mode_of(dir / "fresh"), 0640u);
  size_t entries = std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
  EXPECT_EQ(entries, 2u) << "no temporary files left behind";

  auto missing = write_file_atomically(dir / "no" / "such" / "f", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().outermost(), "No such file or directory (os error 2)");
}

TEST(FileIo, ReadsWholeFilesWithinALimit) {
  TempDir dir;
  write_file(dir / "f", "abcdef");
  EXPECT_EQ(read_whole_file(dir / "f").value(), "abcdef");
  EXPECT_EQ(read_whole_file(dir / "f", 3).error().outermost(), "file is larger than 3 bytes");
  EXPECT_FALSE(read_whole_file(dir / "missing"));
  EXPECT_EQ(read_whole_file(dir.path()).error().outermost(), "Is a directory (os error 21)");
}

TEST(FileIo, MoveAsideNeverReplacesAnEarlierCopy) {
  TempDir dir;
  for (const char* content : {"first", "second", "third"}) {
    write_file(dir / "secrets.dat", content);
    ASSERT_TRUE(move_aside(dir / "secrets.dat", "unreadable"));
  }
  EXPECT_FALSE(fs::exists(dir / "secrets.dat"));
  EXPECT_EQ(read_file(dir / "secrets.dat.unreadable"), "first");
  EXPECT_EQ(read_file(dir / "secrets.dat.unreadable.1"), "second");
  EXPECT_EQ(read_file(dir / "secrets.dat.unreadable.2"), "third");
}

}  // namespace
}  // namespace quillmar::platform
