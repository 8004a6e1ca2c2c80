/*
 * Checks the descriptor-level file helpers: creating a file that must not exist yet, reading an
 * exact range at an offset, and asking for a size. Operating system failures are compared through
 * os_error_text, so the expected texts follow from errno values.
 */
#include "platform/fd_io.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/fd.h"
#include "platform/file_io.h"
#include "support/temp_dir.h"

namespace quillmar::platform {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(FdIo, CreatesOnlyNewFiles) {
  TempDir dir;
  const auto path = dir.path() / "new.bin";
  auto created = create_new_file(path, 0600);
  ASSERT_TRUE(created) << created.error().chain();
  Fd fd(*created);
  ASSERT_TRUE(write_all(fd.get(), "abc", 3));
  // The name is taken by now, so the second call must fail with EEXIST instead of opening or
  // emptying the file.
  auto again = create_new_file(path, 0600);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().root(), os_error_text(EEXIST));
  auto no_folder = create_new_file(dir.path() / "missing" / "x", 0600);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().root(), os_error_text(ENOENT));
}

TEST(FdIo, ReadsExactlyAtAnOffsetOrSaysTheFileEnded) {
  TempDir dir;
  const auto path = dir.path() / "data.txt";
  write_file(path, "0123456789");
  Fd fd(*open_for_reading(path));
  struct Case {
    uint64_t offset;
    size_t length;
    const char* want;  // null: the file ends first
  };
  // The file has 10 bytes. Offset 8 with length 3 would end at 11, so a partial read counts as
  // failure; {9, 1} ends exactly at the end and succeeds, as does a read of no bytes.
  const Case cases[] = {{0, 10, "0123456789"}, {3, 4, "3456"},  {9, 1, "9"}, {0, 0, ""},
                        {8, 3, nullptr},       {20, 1, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    // The buffer gets its full length first because the read fills it in place.
    std::string out(c.length, '\0');
    Status read = read_exactly_at(fd.get(), out.data(), c.length, c.offset);
    if (c.want) {
      ASSERT_TRUE(read) << read.error().chain();
      EXPECT_EQ(out, c.want);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().root(), "the file got shorter while it was read");
    }
  }
}

TEST(FdIo, SizeOnlyForRegularFiles) {
  TempDir dir;
  write_file(dir.path() / "f", "12345");
  Fd file(*open_for_reading(dir.path() / "f"));
  EXPECT_EQ(regular_file_size(file.get()), 5u);
  // A folder can be opened for reading, so it is the size query that must turn it down.
  Fd folder(*open_for_reading(dir.path()));
  EXPECT_EQ(regular_file_size(folder.get()), std::nullopt);
  EXPECT_EQ(regular_file_size(-1), std::nullopt);
}

}  // namespace
}  // namespace quillmar::platform
