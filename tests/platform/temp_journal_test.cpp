// The journal of temporary files in user folders, run by real processes: children that are
// killed with their files in flight, and one that is still running while the sweep goes.

#include "platform/temp_journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "core/photo_kind.h"
#include "platform/no_overwrite.h"
#include "platform/staged_file.h"
#include "support/temp_dir.h"

namespace quillmar::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A file made the way every writer makes one: a journaled name, then an exclusive create.
fs::path make_temp(const fs::path& folder, std::string_view extension = {}) {
  fs::path path = temp_path_in(folder, extension);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) {
    (void)!::write(fd, "half", 4);
    ::close(fd);
  }
  return path;
}

// Runs `body` in a child process, which sends back the temporary paths it made and is then
// either killed or kept running until `release` is called.
class Child {
 public:
  Child(const std::function<std::vector<fs::path>()>& body, bool keep_running) {
    int out[2], hold[2];
    if (::pipe(out) != 0 || ::pipe(hold) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(out[0]);
      ::close(hold[1]);
      std::string text;
      for (const auto& p : body()) text += p.string() + '\0';  // names may hold line breaks
      (void)!::write(out[1], text.data(), text.size());
      ::close(out[1]);
      if (!keep_running) ::raise(SIGKILL);
      char c;
      (void)!::read(hold[0], &c, 1);
      ::_exit(0);
    }
    ::close(out[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    ::close(out[0]);
    for (size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos;
         start = end + 1)
      made_.emplace_back(text.substr(start, end - start));
    if (!keep_running) release();
  }
  ~Child() { release(); }
  void release() {
    if (hold_ >= 0) ::close(hold_);
    hold_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  const std::vector<fs::path>& made() const { return made_; }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  std::vector<fs::path> made_;
};

std::set<std::string> entries_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

struct TempJournal : ::testing::Test {
  void SetUp() override { use_temp_journal(dir / "data/temp-journal"); }
  void TearDown() override { use_temp_journal({}); }
  TempDir dir;
};

TEST(TempNames, OnePatternHiddenUniqueAndNoPhoto) {
  TempDir dir;
  const fs::path a = temp_path_in(dir.path()), b = temp_path_in(dir.path());
  const fs::path x = temp_path_in(dir.path(), "xmp");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.parent_path(), dir.path());
  for (const auto& p : {a, b, x}) {
    const std::string name = p.filename().string();
    EXPECT_EQ(name.front(), '.') << name;
    EXPECT_TRUE(is_temp_name(name)) << name;
  }
  EXPECT_EQ(x.extension(), ".xmp");
  EXPECT_EQ(classify_photo_extension(a.string()), PhotoFileKind::Other);
  EXPECT_FALSE(has_jpeg_suffix(a.string()));
  EXPECT_EQ(temp_path_in({}).parent_path(), fs::path());
  for (const char* name :
       {".quillmar-0123456789abcdef-1.part", ".quillmar-0123456789abcdef-12.part.xmp"})
    EXPECT_TRUE(is_temp_name(name)) << name;
  for (const char* name :
       {"IMG_1.jpg", ".quillmar-0123456789abcdef-.part", ".quillmar-0123456789ABCDEF-1.part",
        ".quillmar-0123456789abcde-1.part", ".quillmar-0123456789abcdef-1.part.",
        ".quillmar-0123456789abcdef-1.part.x-y", ".quillmar-0123456789abcdef-1.partial",
        "quillmar-0123456789abcdef-1.part", "a.zip.part-Ab12Zq", ".a.jpg.tmp-0123456789ab"})
    EXPECT_FALSE(is_temp_name(name)) << name;
}

// What a killed process made goes; a file of the pattern that no journal lists, a link, this
// process's own file and a file of a second process that still runs all stay.
TEST_F(TempJournal, TheSweepTakesOnlyWhatEndedProcessesJournaled) {
  const fs::path photos = dir / "photos", exports = dir / "exports day";
  fs::create_directories(photos);
  fs::create_directories(exports);
  write_file(dir / "src.jpg", "a photo");
  // Killed with a staged archive and a staged copy open, as a kill finds them.
  Child killed(
      [&] {
        auto staged = StagedFile::create(exports / "season.zip");
        auto copy = StagedCopy::make(dir / "src.jpg", photos);
        if (!staged || !copy || !staged->write("PK\x03\x04")) return std::vector<fs::path>{};
        new StagedFile(std::move(*staged));
        new StagedCopy(std::move(*copy));
        return std::vector<fs::path>{make_temp(photos), make_temp(exports, "xmp")};
      },
      false);
  ASSERT_EQ(killed.made().size(), 2u);
  Child killed_again(
      [&] {
        return std::vector<fs::path>{make_temp(photos), make_temp(photos)};
      },
      false);
  ASSERT_EQ(killed_again.made().size(), 2u);
  Child running([&] { return std::vector<fs::path>{make_temp(photos), make_temp(exports)}; }, true);
  ASSERT_EQ(running.made().size(), 2u);
  const fs::path own = make_temp(photos);
  const fs::path unlisted = photos / ".quillmar-00000000deadbeef-1.part";
  write_file(unlisted, "no journal knows it");
  // A link under a killed process's name is no file it made.
  write_file(photos / "IMG_1.jpg", "photo");
  std::string link_name = killed_again.made()[0].filename().string();
  link_name.replace(link_name.rfind('-'), std::string::npos, "-999.part");
  fs::create_symlink(photos / "IMG_1.jpg", photos / link_name);

  EXPECT_EQ(entries_in(photos).size(), 9u);
  EXPECT_EQ(entries_in(exports).size(), 3u);

  EXPECT_EQ(sweep_journaled_temps().size(), 6u);
  const std::set<std::string> want_photos = {running.made()[0].filename().string(),
                                             own.filename().string(), unlisted.filename().string(),
                                             "IMG_1.jpg", link_name};
  EXPECT_EQ(entries_in(photos), want_photos);
  EXPECT_EQ(entries_in(exports), std::set<std::string>{running.made()[1].filename().string()});
  EXPECT_TRUE(fs::is_symlink(photos / link_name));
  EXPECT_EQ(read_file(photos / "IMG_1.jpg"), "photo");
  // The ended processes' journals are gone; the running one's and this one's stay.
  EXPECT_EQ(entries_in(dir / "data/temp-journal").size(), 2u);

  // Once the second process has ended, the next sweep takes its files too.
  running.release();
  EXPECT_EQ(sweep_journaled_temps().size(), 2u);
  EXPECT_TRUE(fs::exists(own));
  EXPECT_TRUE(fs::exists(unlisted));
  EXPECT_EQ(entries_in(dir / "data/temp-journal").size(), 1u);
}

// The folder sweep of a writer (the next export or ingest) keeps to its folder and to the
// files of ended processes that listed it.
TEST_F(TempJournal, AFolderSweepTakesTheEndedProcessesFilesInThatFolderOnly) {
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  Child killed(
      [&] {
        return std::vector<fs::path>{make_temp(dir / "a"), make_temp(dir / "b")};
      },
      false);
  Child running([&] { return std::vector<fs::path>{make_temp(dir / "a")}; }, true);
  const fs::path own = make_temp(dir / "a");
  auto removed = sweep_dead_temps(dir / "a/");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].filename(), killed.made()[0].filename());
  EXPECT_TRUE(fs::exists(killed.made()[1]));
  EXPECT_TRUE(fs::exists(running.made()[0]));
  EXPECT_TRUE(fs::exists(own));
  EXPECT_EQ(sweep_journaled_temps().size(), 1u);  // the one in "b"
}

// Damage in a journal costs the damaged lines, never the sweep: a line cut short at the end
// (a crash in the middle of writing it) and a line that is no folder are skipped; a file that
// is no journal, or a journal beyond any real size, is passed over with a warning.
TEST_F(TempJournal, DamagedJournalsAreWarningsNotFailures) {
  const fs::path odd = dir / "odd%\nname";
  fs::create_directories(odd);
  Child killed(
      [&] {
        return std::vector<fs::path>{make_temp(odd), make_temp(dir / "gone")};
      },
      false);
  ASSERT_EQ(killed.made().size(), 2u);
  Child foreign([&] { return std::vector<fs::path>{make_temp(odd)}; }, false);
  Child huge([&] { return std::vector<fs::path>{make_temp(odd)}; }, false);
  const fs::path journals = dir / "data/temp-journal";
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(journals)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 3u);
  auto journal_of = [&](const fs::path& temp) {
    const std::string owner = temp.filename().string().substr(10, 16);
    return journals / (owner + ".journal");
  };
  {
    const fs::path j = journal_of(killed.made()[0]);
    std::string text = read_file(j);
    write_file(j, text + "%zz not a folder\nrelative/folder\n" + odd.string());
  }
  write_file(journal_of(foreign.made()[0]), "something else entirely\n" + odd.string() + "\n");
  {
    const fs::path j = journal_of(huge.made()[0]);
    std::string text = read_file(j);
    write_file(j, text + std::string(size_t(5) << 20, '/') + "\n");
  }
  const auto removed = sweep_journaled_temps();
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_FALSE(fs::exists(killed.made()[0]));
  EXPECT_FALSE(fs::exists(huge.made()[0]));  // its first line was read
  EXPECT_TRUE(fs::exists(foreign.made()[0]));
  for (const auto& j : files) EXPECT_FALSE(fs::exists(j)) << j;
  EXPECT_FALSE(fs::exists(journal_of(killed.made()[0])));
}

// Threads of one process share its journal; every folder is listed once, on a line of its own.
TEST_F(TempJournal, ThreadsListEveryFolderOnceAndWhole) {
  constexpr int kThreads = 8, kFolders = 40;
  Child killed(
      [&] {
        std::vector<std::vector<fs::path>> made(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
          threads.emplace_back([&, t] {
            for (int f = 0; f < kFolders; ++f) {
              const fs::path folder = dir / ("f" + std::to_string((f + t) % kFolders));
              fs::create_directories(folder);
              made[t].push_back(make_temp(folder));
            }
          });
        for (auto& t : threads) t.join();
        std::vector<fs::path> all;
        for (auto& m : made) all.insert(all.end(), m.begin(), m.end());
        return all;
      },
      false);
  ASSERT_EQ(killed.made().size(), size_t(kThreads * kFolders));
  const fs::path journal = dir / "data/temp-journal" /
                           (killed.made()[0].filename().string().substr(10, 16) + ".journal");
  const std::string text = read_file(journal);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kFolders + 1);  // one header line
  EXPECT_EQ(sweep_journaled_temps().size(), size_t(kThreads * kFolders));
  for (const auto& p : killed.made()) EXPECT_FALSE(fs::exists(p)) << p;
}

}  // namespace
}  // namespace quillmar::platform
