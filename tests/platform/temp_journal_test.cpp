// The journal of temporary files in user folders, run by real processes: children that are
// killed with their files in flight, and one that is still running while the sweep goes.

#include "platform/temp_journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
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
  // The missing folder "gone" keeps the killed run's journal, its damaged lines dropped.
  const fs::path kept = journal_of(killed.made()[0]);
  for (const auto& j : files)
    if (j != kept) {
      EXPECT_FALSE(fs::exists(j)) << j;
    }
  const std::string text = read_file(kept);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_TRUE(text.ends_with(" " + (dir / "gone").string() + "\n")) << text;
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

// Runs `sweep` in a child process and answers the paths it removed, or nothing when it has not
// answered within a minute (it is killed then): a sweep that waits for good fails the test
// instead of holding the suite.
std::optional<std::vector<fs::path>> sweep_in_child(
    const std::function<std::vector<fs::path>()>& sweep) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    std::string text;
    for (const auto& p : sweep()) text += p.string() + '\0';
    (void)!::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string text;
  bool ended = false;
  while (std::chrono::steady_clock::now() < give_up) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) {
      ended = true;
      break;
    }
    text.append(buf, size_t(n));
  }
  ::close(out[0]);
  if (!ended) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  std::vector<fs::path> removed;
  for (size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
    removed.emplace_back(text.substr(start, end - start));
  return removed;
}

// The owner tag a temporary's name carries.
std::string owner_in(const fs::path& temp) {
  return temp.filename().string().substr(10, 16);
}

// The n-th made-up owner tag, for journals written by hand.
std::string fmt_owner(int n) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016x", 0xa0000000u + unsigned(n));
  return buf;
}

// What stands under a journal's or a temporary's name instead of a regular file.
struct Impostor {
  const char* what;
  std::function<void(const fs::path& at, const fs::path& elsewhere)> make;
};
const Impostor kImpostors[] = {
    {"a FIFO",
     [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
    {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
    {"a link to a regular file",
     [](const fs::path& at, const fs::path& elsewhere) { fs::create_symlink(elsewhere, at); }},
};

// A FIFO (or a folder, or a link) under the name of a journal, of a journal being made, or of
// a temporary file neither holds a sweep (the start's nor a writer's) nor is taken: a journal
// that is no regular file is not read, so the files of its owner stay.
TEST_F(TempJournal, OnlyRegularFilesAreTakenAndNothingElseHoldsASweep) {
  const fs::path journals = dir / "data/temp-journal";
  for (const auto& impostor : kImpostors) {
    SCOPED_TRACE(impostor.what);
    const fs::path folder = dir / ("photos " + std::string(impostor.what));
    fs::create_directories(folder);
    Child killed([&] { return std::vector<fs::path>{make_temp(folder)}; }, false);
    // A second ended run, whose journal is then replaced by the impostor; a copy of the real
    // journal is what the link points at.
    Child replaced([&] { return std::vector<fs::path>{make_temp(folder)}; }, false);
    ASSERT_EQ(killed.made().size(), 1u);
    ASSERT_EQ(replaced.made().size(), 1u);
    const fs::path replaced_journal = journals / (owner_in(replaced.made()[0]) + ".journal");
    const fs::path real_copy = dir / ("journal copy " + std::string(impostor.what));
    fs::copy_file(replaced_journal, real_copy);
    fs::remove(replaced_journal);
    impostor.make(replaced_journal, real_copy);
    const fs::path unnamed = journals / ".new-00000000feedface";
    impostor.make(unnamed, real_copy);
    // Under a name of the killed run in a folder its journal lists.
    std::string name = killed.made()[0].filename().string();
    name.replace(name.rfind('-'), std::string::npos, "-999.part");
    const fs::path odd_temp = folder / name;
    write_file(dir / "IMG_1.jpg", "photo");
    impostor.make(odd_temp, dir / "IMG_1.jpg");

    // A writer's sweep of the folder, as the next export into it makes one.
    auto by_writer = sweep_in_child([&] { return sweep_dead_temps(folder); });
    ASSERT_TRUE(by_writer) << "the folder sweep did not return";
    EXPECT_EQ(*by_writer, std::vector<fs::path>{killed.made()[0]});
    auto at_start = sweep_in_child([] { return sweep_journaled_temps(); });
    ASSERT_TRUE(at_start) << "the start-up sweep did not return";
    EXPECT_TRUE(at_start->empty());
    EXPECT_TRUE(fs::exists(replaced.made()[0]));
    for (const auto& p : {replaced_journal, unnamed, odd_temp})
      EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << p;
    EXPECT_EQ(read_file(dir / "IMG_1.jpg"), "photo");
    EXPECT_FALSE(fs::exists(journals / (owner_in(killed.made()[0]) + ".journal")));
    // Cleared for the next case.
    fs::remove_all(replaced_journal);
    fs::remove_all(unnamed);
  }
}

// A run killed with temporary files on a drive that is not plugged in at the next start:
// those files go once it is back, at a later start or at a writer's sweep of their folder.
TEST_F(TempJournal, AFolderAwayAtOneStartIsSweptWhenItIsBack) {
  const fs::path home = dir / "home", drive = dir / "drive", card = dir / "card";
  for (const auto& f : {home, drive / "exports", card / "DCIM"}) fs::create_directories(f);
  Child killed(
      [&] {
        return std::vector<fs::path>{make_temp(home), make_temp(drive / "exports"),
                                     make_temp(card / "DCIM")};
      },
      false);
  ASSERT_EQ(killed.made().size(), 3u);
  const fs::path journal = dir / "data/temp-journal" / (owner_in(killed.made()[0]) + ".journal");
  fs::rename(drive, dir / "drive away");
  fs::rename(card, dir / "card away");

  for (int start = 0; start < 2; ++start) {  // away at two starts in a row
    const auto removed = sweep_journaled_temps();
    EXPECT_EQ(removed,
              start == 0 ? std::vector<fs::path>{killed.made()[0]} : std::vector<fs::path>{});
    EXPECT_TRUE(fs::exists(journal)) << "the away folders were forgotten at start " << start;
  }

  // One drive back: the next export into its folder takes the file; the other: the next start.
  fs::rename(dir / "drive away", drive);
  EXPECT_EQ(sweep_dead_temps(drive / "exports"), std::vector<fs::path>{killed.made()[1]});
  fs::rename(dir / "card away", card);
  EXPECT_EQ(sweep_journaled_temps(), std::vector<fs::path>{killed.made()[2]});
  EXPECT_FALSE(fs::exists(journal));
}

// The journal's format, written by hand: a writer's line is the folder alone, seen when the
// journal was last modified (journals of earlier builds are exactly that); a line the sweep
// kept carries when its folder was last seen. A missing folder is given up 30 days after
// that; a present one is swept whatever its age.
TEST_F(TempJournal, AMissingFolderIsGivenUpThirtyDaysAfterItWasLastSeen) {
  constexpr int64_t kDay = 24 * 60 * 60;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const fs::path journals = dir / "data/temp-journal";
  fs::create_directories(journals);
  struct Case {
    const char* what;
    bool stamped;  // "<seconds> <path>", else the path alone
    int64_t seen;  // seconds before now (negative: a clock that was ahead)
    bool present;  // the folder is there
    bool kept;     // the journal still lists the folder afterwards
  };
  const Case cases[] = {
      {"a writer's line, 29 days", false, 29 * kDay, false, true},
      {"a writer's line, 31 days", false, 31 * kDay, false, false},
      {"a writer's line, 31 days, present", false, 31 * kDay, true, false},
      {"a kept line, 29 days", true, 29 * kDay, false, true},
      {"a kept line, 31 days", true, 31 * kDay, false, false},
      {"a kept line, 400 days, present", true, 400 * kDay, true, false},
      {"a kept line from a clock a year ahead", true, -365 * kDay, false, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string owner = fmt_owner(++n);
    const fs::path folder = dir / ("folder " + std::to_string(n));
    const fs::path temp = folder / (".quillmar-" + owner + "-1.part");
    if (c.present) write_file(temp, "half");
    const fs::path journal = journals / (owner + ".journal");
    const int64_t seen = now - c.seen;
    write_file(journal, "quillmar temporary files 1\n" +
                            (c.stamped ? std::to_string(seen) + " " : std::string()) +
                            folder.string() + "\n");
    const timespec times[2] = {{seen, 0}, {seen, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, journal.c_str(), times, 0), 0);

    const auto removed = sweep_journaled_temps();
    EXPECT_EQ(removed, c.present ? std::vector<fs::path>{temp} : std::vector<fs::path>{});
    ASSERT_EQ(fs::exists(journal), c.kept);
    if (!c.kept) continue;
    // Kept with the time it was last seen, not the time of this sweep, and never a later one
    // than now.
    const std::string text = read_file(journal);
    const std::string want_stamp = std::to_string(std::min(seen, now));
    EXPECT_EQ(text.substr(0, text.find(' ')), "quillmar");
    const std::string line = text.substr(text.find('\n') + 1);
    if (c.seen >= 0) {
      EXPECT_EQ(line, want_stamp + " " + folder.string() + "\n");
    } else {
      EXPECT_LE(std::stoll(line.substr(0, line.find(' '))),
                static_cast<int64_t>(std::time(nullptr)));
    }
    // Back at a later start: swept whatever the time says.
    write_file(temp, "half");
    EXPECT_EQ(sweep_journaled_temps(), std::vector<fs::path>{temp});
    EXPECT_FALSE(fs::exists(journal));
  }
}

}  // namespace
}  // namespace quillmar::platform
