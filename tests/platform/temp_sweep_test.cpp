#include "platform/temp_sweep.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace quillmar::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

constexpr TempNameRule kRules[] = {is_stale_temp_name};

// Dates a file's last change an hour before this program started.
void backdate(const fs::path& path) {
  const auto when = std::chrono::system_clock::to_time_t(program_start()) - 3600;
  timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(TempSweep, RemovesOnlyTheLeftoversOfInterruptedWrites) {
  TempDir root;
  fs::path derivs = root / "catalog-derivatives";
  const std::vector<std::string> stale = {"03/.0abc-p.jpg.tmp-0123456789ab",
                                          "ff/.f00d-t.jpg.tmp-aaaaaaaaaaaa", ".x.tmp-000000000000"};
  const std::vector<std::string> kept = {
      "03/0abc-p.jpg",                // the real derivative
      "03/.hidden",                   // a dot file of another kind
      "03/x.jpg.tmp-0123456789ab",    // no leading dot
      "03/.x.jpg.tmp-0123456789AB",   // not lower-case hex
      "03/.x.jpg.tmp-0123456789a",    // a tag one short
      "03/.x.jpg.tmp-0123456789abc",  // a tag one long
      "03/..tmp-0123456789ab",        // no name before the mark
  };
  for (const auto& name : stale) write_file(derivs / name, "partial");
  for (const auto& name : kept) write_file(derivs / name, "keep");
  // A link with a stale name is not followed or removed: only regular files go.
  fs::create_symlink(derivs / "03/0abc-p.jpg", derivs / "03/.link.tmp-0123456789ab");
  for (const auto& name : stale) backdate(derivs / name);
  for (const auto& name : kept) backdate(derivs / name);
  backdate(derivs / "03/.link.tmp-0123456789ab");

  auto removed = sweep_stale_temp_files(derivs, kRules, program_start());
  EXPECT_EQ(removed.size(), stale.size());
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(derivs / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(derivs / name)) << name;
  EXPECT_TRUE(fs::is_symlink(derivs / "03/.link.tmp-0123456789ab"));
  EXPECT_TRUE(sweep_stale_temp_files(root / "missing", kRules, program_start()).empty());
}

// A temporary file written after the program started belongs to a write still going on.
TEST(TempSweep, KeepsWhatThisRunIsWriting) {
  TempDir root;
  const fs::path old_one = root / "a/.old.jpg.tmp-0123456789ab";
  const fs::path fresh = root / "a/.new.jpg.tmp-0123456789ab";
  write_file(old_one, "left by a killed run");
  write_file(fresh, "being written now");
  backdate(old_one);

  auto removed = sweep_stale_temp_files(root.path(), kRules, program_start());
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0], old_one);
  EXPECT_TRUE(fs::exists(fresh));
}

// Only the folder itself, and only names that pass a rule.
TEST(TempSweep, FolderSweepStaysInItsFolder) {
  TempDir root;
  const fs::path here = root / ".a.jpg.tmp-0123456789ab";
  const fs::path below = root / "sub" / ".b.jpg.tmp-0123456789ab";
  const fs::path photo = root / "IMG_1.jpg";
  for (const auto& p : {here, below, photo}) {
    write_file(p, "x");
    backdate(p);
  }
  auto removed = sweep_folder_leftovers(root.path(), kRules, program_start());
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0], here);
  EXPECT_TRUE(fs::exists(below));
  EXPECT_TRUE(fs::exists(photo));
}

}  // namespace
}  // namespace quillmar::platform
