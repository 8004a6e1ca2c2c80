/*
 * Runs the folder commands and the text file reader against real temporary trees. Create, rename
 * and move are compared by their exact answers, because the wording shows which check caught the
 * input and so fixes the order of the checks. The listing, home folder and reading tests cover
 * what is left out, what falls back to a default and where the size limit cuts in. Some tests
 * change the environment or a signal handler of the whole process.
 */
#include "commands/browse/folder_ops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "commands/browse/directory_listing.h"
#include "commands/browse/text_file.h"
#include "support/temp_dir.h"

namespace quillmar::processing {

using namespace quillmar::commands;
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// Folds both outcomes into one string so that a table can hold them side by side. The prefix keeps
// a returned path from passing for an error text.
std::string err(const Result<std::string>& r) {
  return r ? "ok: " + *r : r.error().outermost();
}

TEST(FolderCreate, ChecksInOrderAndCreatesTheTrimmedName) {
  testing::TempDir tmp;
  const std::string p = tmp.path().string();
  write_file(tmp / "taken.txt", "x");
  // The parent is checked before the name: /gone with an empty name is answered about the parent.
  // Trimming comes before the other name checks, so " . " is refused as a dot, and it covers
  // Unicode spaces such as U+2003, written here as E2 80 83. Three dots are an ordinary name.
  struct Case {
    std::string parent, name, answer;
  } cases[] = {
      {p + "/taken.txt", "x", "parent is not a directory: " + p + "/taken.txt"},
      {p + "/gone", "", "parent is not a directory: " + p + "/gone"},
      {p, " \t\xE2\x80\x83 ", "folder name is required"},
      {p, "a/b", "folder name cannot contain slashes"},
      {p, "a\\b", "folder name cannot contain slashes"},
      {p, "..", "folder name cannot be '.' or '..'"},
      {p, " . ", "folder name cannot be '.' or '..'"},
      {p, "taken.txt", "a file or folder named taken.txt already exists here"},
      {p, "  New Folder  ", "ok: " + p + "/New Folder"},
      {p + "/", "...", "ok: " + p + "/..."},
  };
  for (auto& c : cases)
    EXPECT_EQ(err(commands::create_folder(c.parent, c.name)), c.answer) << c.name;
  EXPECT_TRUE(fs::is_directory(tmp / "New Folder"));
  EXPECT_TRUE(fs::is_directory(tmp / "..."));
}

TEST(FolderRename, ChecksInOrderAndNeverReplaces) {
  testing::TempDir tmp;
  const std::string p = tmp.path().string();
  fs::create_directories(tmp / "A");
  fs::create_directories(tmp / "B");
  write_file(tmp / "f.txt", "x");
  EXPECT_EQ(err(commands::rename_folder(p + "/f.txt", "x")), "not a directory: " + p + "/f.txt");
  EXPECT_EQ(err(commands::rename_folder(p + "/A", "  ")), "new name is required");
  EXPECT_EQ(err(commands::rename_folder(p + "/A", "x/y")), "folder name cannot contain slashes");
  EXPECT_EQ(err(commands::rename_folder(p + "/A", "..")), "folder name cannot be '.' or '..'");
  EXPECT_EQ(err(commands::rename_folder("/", "x")), "folder has no parent");
  // A folder's own name counts as taken; it is not treated as a rename with nothing to do.
  EXPECT_EQ(err(commands::rename_folder(p + "/A", "A")),
            "a file or folder named A already exists here");
  EXPECT_EQ(err(commands::rename_folder(p + "/A", "B")),
            "a file or folder named B already exists here");
  EXPECT_EQ(err(commands::rename_folder(p + "/A", "f.txt")),
            "a file or folder named f.txt already exists here");
  // A link named like the target, pointing at the folder itself, is a clash too.
  fs::create_directory_symlink(tmp / "A", tmp / "a");
  EXPECT_EQ(err(commands::rename_folder(p + "/A", "a")),
            "a file or folder named a already exists here");
  // A rename on POSIX can replace an existing target, so the test makes sure the link is still
  // there.
  EXPECT_TRUE(fs::is_symlink(tmp / "a"));
  // The slash after the source is ignored and the new name is trimmed, as in create_folder.
  EXPECT_EQ(err(commands::rename_folder(p + "/A/", " C ")), "ok: " + p + "/C");
  EXPECT_TRUE(fs::is_directory(tmp / "C"));
  EXPECT_FALSE(fs::exists(tmp / "A"));
}

TEST(FolderMove, ComparesWholeComponents) {
  testing::TempDir tmp;
  const std::string p = tmp.path().string();
  // AB begins with the same letter as A without being inside it. Comparing paths as plain text
  // would wrongly refuse the move of A into AB.
  for (auto d : {"A/B", "AB", "D/A", "E"}) fs::create_directories(tmp / d);
  write_file(tmp / "f.txt", "x");
  // The rows share one tree and their order matters: A moves into AB, and the last row picks it up
  // there and moves it to E. The answer is the destination as written plus the folder name, so
  // /./E/. gives /./E/./A.
  struct Case {
    std::string path, dest, answer;
  } cases[] = {
      {p + "/f.txt", p, "not a directory: " + p + "/f.txt"},
      {p + "/A", p + "/f.txt", "destination is not a directory: " + p + "/f.txt"},
      {"/", p, "folder has no name"},
      {p + "/A/..", p + "/E", "folder has no name"},
      {p + "/A", p, "already in that folder"},
      {p + "//A/", p + "/", "already in that folder"},
      {p + "/A", p + "/A", "can't move a folder into itself or a subfolder of itself"},
      {p + "/A", p + "//A/B/", "can't move a folder into itself or a subfolder of itself"},
      {p + "/A", p + "/D", "a file or folder named A already exists there"},
      // "." components name the folder they stand in.
      {p + "/A", p + "/.", "already in that folder"},
      {p + "/./A", p + "/A/.", "can't move a folder into itself or a subfolder of itself"},
      {p + "/A/.", p + "/./A/B", "can't move a folder into itself or a subfolder of itself"},
      {p + "/.", p + "/E", "can't move a folder into itself or a subfolder of itself"},
      {p + "/A", p + "/AB", "ok: " + p + "/AB/A"},
      {p + "/AB/A/.", p + "/./E/.", "ok: " + p + "/./E/./A"},
  };
  for (auto& c : cases) EXPECT_EQ(err(commands::move_folder(c.path, c.dest)), c.answer) << c.path;
  // B came along inside A through both moves.
  EXPECT_TRUE(fs::is_directory(tmp / "E/A/B"));
  EXPECT_TRUE(fs::is_directory(tmp / "D/A"));
}

TEST(FolderMove, AcrossFileSystemsMovesNothing) {
  // /dev/shm is a tmpfs of its own wherever it exists.
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  testing::TempDir tmp;
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char shm_template[] = "/dev/shm/quillmar-move-XXXXXX";
  ASSERT_NE(::mkdtemp(shm_template), nullptr);
  fs::path other(shm_template);
  struct stat a {
  }, b{};
  ::stat(tmp.path().c_str(), &a);
  ::stat(other.c_str(), &b);
  // If the temporary folder is on the same file system as /dev/shm there is no border to cross,
  // and the checks are passed over.
  if (a.st_dev != b.st_dev) {
    fs::create_directory(tmp / "A");
    EXPECT_EQ(err(commands::move_folder((tmp / "A").string(), other.string())),
              "can't move across drives yet \xE2\x80\x94 copy it manually in file manager instead");
    EXPECT_TRUE(fs::is_directory(tmp / "A"));
    EXPECT_FALSE(fs::exists(other / "A"));
  }
  // This folder is not held by a TempDir, so it has to be removed by hand.
  fs::remove_all(other);
}

TEST(BrowseDirectory, ListsRealFoldersSortedByLowerCasedName) {
  testing::TempDir tmp;
  for (auto d : {"b", "A", "\xC3\x89t\xC3\xA9", "c/.git", "c/..x", "d/e", ".hidden"})
    fs::create_directories(tmp / d);
  write_file(tmp / "file.txt", "x");
  write_file(tmp / "c/inner.txt", "x");
  fs::create_directory_symlink(tmp / "d", tmp / "link");
  fs::create_directory_symlink(tmp / "d", tmp / "b/link");  // a link does not count as a child
  Json list = commands::list_directory(tmp.path().string());
  std::vector<std::string> names;
  for (auto& e : list) names.push_back(e["name"]);
  // The link, the file and the dot-folder are left out. The small form of É is still a multi-byte
  // character and sorts after d.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "c", "d", "\xC3\x89t\xC3\xA9"}));
  EXPECT_EQ(list[0].dump(),
            Json({{"path", (tmp / "A").string()}, {"name", "A"}, {"has_children", false}}).dump());
  EXPECT_FALSE(list[1]["has_children"]);
  EXPECT_FALSE(list[2]["has_children"]);  // only dot-folders and a file inside
  EXPECT_TRUE(list[3]["has_children"]);

  // A trailing separator is not doubled; a missing folder or a file lists nothing.
  EXPECT_EQ(list_directory(tmp.path().string() + "/")[0]["path"], (tmp / "A").string());
  EXPECT_EQ(list_directory((tmp / "gone").string()), Json::array());
  EXPECT_EQ(list_directory((tmp / "file.txt").string()), Json::array());

  // With mode 0 the folder d is still listed by its parent, but its child e cannot be seen, so it
  // answers false. The mode is put back afterwards so that the tree can be deleted.
  if (::geteuid() != 0) {  // root reads folders whatever their mode
    ::chmod((tmp / "d").c_str(), 0);
    EXPECT_FALSE(list_directory(tmp.path().string())[3]["has_children"]);
    ::chmod((tmp / "d").c_str(), 0755);
  }
}

TEST(BrowseHome, HomeOrRoot) {
  const char* saved = std::getenv("HOME");
  // Copied before setenv, which may leave the pointer from getenv dangling. HOME belongs to the
  // whole process and is restored at the end; if it was unset before, the unsetenv below already
  // leaves it that way.
  std::string keep = saved ? saved : "";
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(commands::browse_home_dir(), "/home/someone");
  ::setenv("HOME", "/bad\xFF", 1);
  // A home path that is not valid UTF-8 falls back to the root, just as a missing one does.
  EXPECT_EQ(commands::browse_home_dir(), "/");
  ::unsetenv("HOME");
  EXPECT_EQ(commands::browse_home_dir(), "/");
  if (saved) ::setenv("HOME", keep.c_str(), 1);
}

TEST(ReadTextFile, LimitAndUtf8) {
  testing::TempDir tmp;
  // A file of exactly the limit is accepted, and one byte more is refused: 16777216 passes and
  // 16777217 does not.
  std::string exact(commands::kTextFileLimit, 'a');
  write_file(tmp / "exact.txt", exact);
  write_file(tmp / "over.txt", exact + "b");
  write_file(tmp / "bom.txt", "\xEF\xBB\xBFhi");
  // The length is given because the text holds zero bytes; without it the string would end after
  // the h.
  write_file(tmp / "utf16.txt", std::string("\xFF\xFEh\0i\0", 6));
  auto read = commands::read_text_file((tmp / "exact.txt").string());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), kTextFileLimit);
  EXPECT_EQ(read_text_file((tmp / "over.txt").string()).error().outermost(),
            "file too large (16777217 bytes, max 16777216)");
  // The byte order mark is valid UTF-8 and stays in the text.
  EXPECT_EQ(*read_text_file((tmp / "bom.txt").string()), "\xEF\xBB\xBFhi");
  EXPECT_EQ(read_text_file((tmp / "utf16.txt").string()).error().outermost(),
            "read failed: stream did not contain valid UTF-8");
  EXPECT_EQ(read_text_file((tmp / "none.txt").string()).error().outermost(),
            "stat failed: No such file or directory (os error 2)");
  // A folder gets past the stat, so the error comes from the read.
  EXPECT_EQ(read_text_file(tmp.path().string()).error().outermost(),
            "read failed: Is a directory (os error 21)");
}

TEST(ReadTextFile, TheReadItselfIsCapped) {
  // A file that grows between the stat and the read: a FIFO reports size 0 and then streams
  // more than the limit.
  ::signal(SIGPIPE, SIG_IGN);  // the reader stops early; the writer's rest goes nowhere
  testing::TempDir tmp;
  fs::path fifo = tmp / "grow";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing waits until someone opens it for reading, so the writer needs its
  // own thread. It offers 4 × 4096 = 16384 bytes, more than the 10000 allowed.
  std::thread writer([&] {
    FILE* f = std::fopen(fifo.c_str(), "w");
    if (!f) return;
    std::string chunk(4096, 'x');
    for (int i = 0; i < 4; ++i) std::fwrite(chunk.data(), 1, chunk.size(), f);
    std::fclose(f);
  });
  auto r = commands::read_text_file(fifo.string(), 10000);
  // Joined before the first assertion that can leave the test, because destroying a thread that is
  // still joinable ends the program.
  writer.join();
  ASSERT_FALSE(r);
  // The count is the limit plus the one byte that proves there is more, not the full 16384.
  EXPECT_EQ(r.error().outermost(), "file too large (10001 bytes, max 10000)");
}

}  // namespace
}  // namespace quillmar::processing
