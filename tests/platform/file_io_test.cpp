/*
 * Checks the ways of replacing, reading and moving aside whole files. Three writers with different
 * interfaces are wrapped in one table, so the same link and refusal cases run against each of
 * them. The checks look at the folder as well as the target: links must stay links, special files
 * must stay what they were, and no temporary file may be left, whether a write succeeds or is
 * refused.
 */
#include "platform/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <vector>

#include "platform/catalog_fs.h"
#include "platform/staged_file.h"
#include "platform/temp_journal.h"
#include "support/temp_dir.h"

namespace quillmar::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

mode_t mode_of(const fs::path& p) {
  // The struct starts zeroed, so a path that cannot be examined gives mode 0 and fails the
  // comparison.
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(FileIo, AtomicWriteReplacesWholeFilesWithTheGivenMode) {
  TempDir dir;
  fs::path f = dir / "state.json";
  // The old text is longer than the new one, so an overwrite in place without truncation would
  // leave a visible tail. The old mode 0644 likewise differs from the 0600 asked for.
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

// What `dir` holds beyond `expected` (relative names): temporaries left behind.
std::vector<std::string> strays(const fs::path& dir, const std::set<std::string>& expected) {
  std::vector<std::string> out;
  // The iterator does not descend through links to folders, so such a link is listed once, under
  // its own name.
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string name = e.path().lexically_relative(dir).string();
    // Only extra names are reported. An expected entry that has vanished goes unnoticed here and
    // needs a check of its own.
    if (!expected.count(name)) out.push_back(name);
  }
  return out;
}

// Every way of replacing a file: each writes `text` over `target`, with `scratch` for its own
// files.
struct Writer {
  const char* name;
  // The three writers share this signature; only copy_replacing uses the scratch folder.
  std::function<Status(const fs::path& target, const std::string& text, const fs::path& scratch)>
      write;
};
const Writer kWriters[] = {
    {"write_file_atomically",
     [](const fs::path& target, const std::string& text, const fs::path&) {
       return write_file_atomically(target, text, 0644);
     }},
    {"StagedFile",
     [](const fs::path& target, const std::string& text, const fs::path&) -> Status {
       // The order is create, write, commit, and the target changes only at the commit. QTRY
       // returns the error at once, so a refusal may come from any of the three steps.
       auto staged = QTRY(StagedFile::create(target));
       QTRY_VOID(staged.write(text));
       return staged.commit();
     }},
    {"copy_replacing",
     [](const fs::path& target, const std::string& text, const fs::path& scratch) {
       // The source lies outside the target's folder, where strays() would report it as a
       // leftover.
       write_file(scratch / "source", text);
       return copy_replacing(scratch / "source", target);
     }},
};

TEST(FileIo, ReplacingWritesFollowLinksToTheFileAndKeepTheLinks) {
  for (const auto& w : kWriters) {
    SCOPED_TRACE(w.name);
    TempDir dir, scratch;
    write_file(dir / "real" / "report.csv", "old");
    // This link is relative and resolves against its own folder, while the next one is absolute,
    // so following the chain needs both kinds of resolution.
    fs::create_symlink("real/report.csv", dir / "link");
    fs::create_symlink(dir / "link", dir / "link-to-link");
    // A link naming a file not made yet: the file is made there, as the shell's ">" does.
    fs::create_symlink("real/new.csv", dir / "dangling");

    ASSERT_TRUE(w.write(dir / "link", "one", scratch.path()));
    EXPECT_EQ(read_file(dir / "real" / "report.csv"), "one");
    ASSERT_TRUE(w.write(dir / "link-to-link", "two", scratch.path()));
    EXPECT_EQ(read_file(dir / "real" / "report.csv"), "two");
    ASSERT_TRUE(w.write(dir / "dangling", "three", scratch.path()));
    EXPECT_EQ(read_file(dir / "real" / "new.csv"), "three");

    // Renaming a temporary file over the link itself would put a regular file here, and
    // read_symlink would throw. The stored link texts must also be unchanged, relative or absolute
    // as they were made.
    EXPECT_EQ(fs::read_symlink(dir / "link"), "real/report.csv");
    EXPECT_EQ(fs::read_symlink(dir / "link-to-link"), dir / "link");
    EXPECT_EQ(fs::read_symlink(dir / "dangling"), "real/new.csv");
    EXPECT_EQ(strays(dir.path(), {"real", "real/report.csv", "real/new.csv", "link", "link-to-link",
                                  "dangling"}),
              std::vector<std::string>{});
  }
}

// The type bits and device number of what `path` is, without following a link.
std::pair<mode_t, dev_t> kind_of(const fs::path& path) {
  struct stat st {};
  // A missing entry gives {0, 0}, which no existing file type has, so an entry that disappears
  // differs from its earlier record.
  if (::lstat(path.c_str(), &st) != 0) return {0, 0};
  return {st.st_mode & S_IFMT, st.st_rdev};
}

struct Refusal {
  std::string target;  // in the test's folder
  std::string error;   // with "<dir>" for the folder
};

void expect_refused(const fs::path& dir, const std::vector<Refusal>& cases,
                    const std::set<std::string>& entries) {
  // Each writer tries each target, and the whole folder is recorded before and after. The record
  // holds file type and device number, not contents. The entries come from a sorted set, so both
  // lists have the same order and can be compared directly.
  for (const auto& w : kWriters) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(w.name) + " over " + c.target);
      TempDir scratch;
      const fs::path target = dir / c.target;
      std::vector<std::pair<mode_t, dev_t>> before;
      for (const auto& e : entries) before.push_back(kind_of(dir / e));
      auto written = w.write(target, "new", scratch.path());
      ASSERT_FALSE(written);
      std::string expected = c.error;
      // Replaces each placeholder, 5 characters long, since a message about a link names the
      // folder twice. The search restarts from the beginning each time, so the folder's own path
      // must not contain "<dir>" or the loop would not end.
      for (size_t at; (at = expected.find("<dir>")) != std::string::npos;)
        expected.replace(at, 5, dir.string());
      EXPECT_EQ(written.error().chain(), expected);
      std::vector<std::pair<mode_t, dev_t>> after;
      for (const auto& e : entries) after.push_back(kind_of(dir / e));
      EXPECT_EQ(after, before) << "every entry is left as it was";
      EXPECT_EQ(strays(dir, entries), std::vector<std::string>{});
    }
  }
}

TEST(FileIo, ReplacingWritesRefuseWhatIsNotARegularFileAndLeaveIt) {
  TempDir dir;
  // A named pipe is never opened: opening one for writing would wait for a reader.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  fs::create_directory(dir / "folder");
  fs::create_symlink("pipe", dir / "link-to-pipe");
  // Two links lead to the pipe, one absolute and one relative. The message must name the path that
  // was asked for and the pipe at the end of the chain, not the link in between.
  fs::create_symlink(dir / "link-to-pipe", dir / "link-to-link-to-pipe");
  fs::create_symlink("folder", dir / "link-to-folder");
  // This link names itself, so resolving it ends in ELOOP, error 40 on Linux.
  fs::create_symlink("loop", dir / "loop");
  expect_refused(
      dir.path(),
      {{"pipe", "<dir>/pipe is a named pipe, not a regular file"},
       {"link-to-link-to-pipe",
        "<dir>/link-to-link-to-pipe leads to <dir>/pipe, a named pipe, not a regular "
        "file"},
       {"folder", "Is a directory (os error 21)"},
       {"link-to-folder", "Is a directory (os error 21)"},
       {"loop", "Too many levels of symbolic links (os error 40)"}},
      {"pipe", "folder", "link-to-pipe", "link-to-link-to-pipe", "link-to-folder", "loop"});
}

TEST(FileIo, ReplacingWritesRefuseADeviceNode) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  TempDir dir;
  // The same device as /dev/zero, in a folder of the test's own.
  ASSERT_EQ(::mknod((dir / "zero").c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
  fs::create_symlink("zero", dir / "link-to-zero");
  expect_refused(dir.path(),
                 {{"zero", "<dir>/zero is a character device, not a regular file"},
                  {"link-to-zero",
                   "<dir>/link-to-zero leads to <dir>/zero, a character device, not a regular "
                   "file"}},
                 {"zero", "link-to-zero"});
}

TEST(FileIo, WhatTakesTheTargetsPlaceBeforeTheRenameIsRefusedToo) {
  TempDir dir;
  write_file(dir / "out.csv", "old");
  // The target is still a regular file here, so create() has nothing to refuse. Swapping in a pipe
  // afterwards means that only a check made during commit() can catch it; a plain rename would
  // silently replace the pipe.
  auto staged = StagedFile::create(dir / "out.csv");
  ASSERT_TRUE(staged);
  ASSERT_TRUE(staged->write("new"));
  fs::remove(dir / "out.csv");
  ASSERT_EQ(::mkfifo((dir / "out.csv").c_str(), 0644), 0);
  auto committed = staged->commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().chain(),
            (dir / "out.csv").string() + " is a named pipe, not a regular file");
  EXPECT_EQ(kind_of(dir / "out.csv").first, mode_t(S_IFIFO));
  // The staged object is still alive at this point, so the failed commit itself must have removed
  // the temporary file.
  EXPECT_EQ(strays(dir.path(), {"out.csv"}), std::vector<std::string>{});
}

TEST(FileIo, ReadsWholeFilesWithinALimit) {
  TempDir dir;
  write_file(dir / "f", "abcdef");
  EXPECT_EQ(read_whole_file(dir / "f").value(), "abcdef");
  // Six bytes against a limit of 3 is an error, not a read cut down to the first three bytes.
  EXPECT_EQ(read_whole_file(dir / "f", 3).error().outermost(), "file is larger than 3 bytes");
  EXPECT_FALSE(read_whole_file(dir / "missing"));
  EXPECT_EQ(read_whole_file(dir.path()).error().outermost(), "Is a directory (os error 21)");
}

TEST(FileIo, MoveAsideNeverReplacesAnEarlierCopy) {
  TempDir dir;
  // Each round makes the file anew under the same name. The first copy gets the bare suffix and
  // later ones a counter from 1, so the oldest content keeps the plainest name.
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
