// Exports and an ingest killed in the middle of their writes, in the real backend: after the
// next start (and, for the ingest, its re-run) none of their temporary files is left in the
// user's folders. A file of the same name pattern that no journal lists stays, and so does
// one that another running program (this test, sharing the data folder) holds open.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/temp_journal.h"
#include "support/harness_process.h"
#include "support/photo_fixtures.h"
#include "support/temp_dir.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;
using testing::HarnessProcess;
using testing::TempDir;
using testing::write_file;

std::vector<fs::path> temps_in(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (platform::is_temp_name(e.path().filename().native())) out.push_back(e.path());
  return out;
}

// Polls until `done` holds; false when `limit` passed first.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Bytes that do not compress, so an archive of them takes a while to write.
void write_noise(const fs::path& path, size_t size, uint64_t seed) {
  std::string bytes(size, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
  for (size_t at = 0; at + 8 <= size; at += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(bytes.data() + at, &x, 8);
  }
  write_file(path, bytes);
}

// The children of `parent` that run `program` in `cwd`.
std::vector<pid_t> children_in(pid_t parent, const std::string& program, const fs::path& cwd) {
  std::vector<pid_t> out;
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (dirent* e = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    const std::string comm = line.substr(line.find('(') + 1, close - line.find('(') - 1);
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    std::error_code ec;
    if (ppid == parent && comm == program &&
        fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec) == cwd)
      out.push_back(pid);
  }
  ::closedir(proc);
  return out;
}

// Running or not yet reaped by whoever adopted it.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Starts `invoke` against `harness` on a thread of its own and kills the backend as soon as
// `caught` holds.
void kill_when(HarnessProcess& harness, const std::function<void()>& invoke,
               const std::function<bool()>& caught) {
  std::thread call(invoke);
  const bool seen = wait_until(caught, std::chrono::seconds(60));
  harness.kill_now();
  call.join();
  ASSERT_TRUE(seen) << "the write was over before it could be interrupted";
}

TEST(InterruptedTemporaries, NothingOfAKilledRunOutlivesTheNextStart) {
  if (!fs::exists(testing::harness_binary())) GTEST_SKIP() << "harness not built";
  if (!testing::have_exiftool()) GTEST_SKIP() << "exiftool not installed";
  TempDir dir;
  const fs::path data = dir / "data", cache = dir / "cache";
  const fs::path exports = dir / "exports", sidecars = dir / "sidecars",
                 ingested = dir / "ingested";
  std::vector<std::string> sources;
  for (int i = 0; i < 4; ++i) {
    const fs::path source = dir / "card" / ("IMG_" + std::to_string(i) + ".jpg");
    write_noise(source, size_t(48) << 20, i);
    sources.push_back(source.string());
  }

  // What each killed run left, taken before the next start can sweep it.
  std::vector<fs::path> left;
  auto note_left = [&](const fs::path& folder) {
    const auto temps = temps_in(folder);
    EXPECT_FALSE(temps.empty()) << "the killed run left nothing in " << folder;
    left.insert(left.end(), temps.begin(), temps.end());
  };

  // Killed while the archive is staged.
  {
    HarnessProcess h(data, cache);
    ASSERT_TRUE(h.ready());
    kill_when(
        h,
        [&] {
          h.invoke("zip_export_run", {{"filePaths", sources},
                                      {"outputPath", (exports / "season.zip").string()},
                                      {"embedMetadata", false}});
        },
        [&] { return !temps_in(exports).empty(); });
  }
  note_left(exports);
  // Killed while ExifTool writes the export under its temporary name (ExifTool outlives it),
  // into a folder the export makes.
  {
    HarnessProcess h(data, cache);
    ASSERT_TRUE(h.ready());
    const pid_t backend = h.pid();
    std::vector<pid_t> exiftool;
    kill_when(
        h,
        [&] {
          h.invoke("metadata_export_xmp",
                   {{"xmpPath", (sidecars / "team.xmp").string()},
                    {"fields", {{{"tag", "XMP-dc:Title"}, {"list", false}, {"value", "Team"}}}}});
        },
        [&] {
          std::error_code ec;
          const fs::path cwd = fs::weakly_canonical(sidecars, ec);
          return !(exiftool = children_in(backend, "exiftool", cwd)).empty();
        });
    for (pid_t pid : exiftool)
      ASSERT_TRUE(wait_until([&] { return !running(pid); }, std::chrono::seconds(60)));
  }
  note_left(sidecars);
  // Killed while a photo is copied into a folder its target name holds.
  const Json ingest = {
      {"paths", sources},
      {"targetNames", {"day1/Team_09.jpg", "day1/Team_10.jpg", "day2/Team_11.jpg", "Team_12.jpg"}},
      {"dest", ingested.string()},
      {"mode", "copy"},
      {"applyXmp", false},
      {"xmpOverwrite", false}};
  {
    HarnessProcess h(data, cache);
    ASSERT_TRUE(h.ready());
    kill_when(
        h, [&] { h.invoke("files_ingest", ingest); },
        [&] { return !temps_in(ingested / "day1").empty(); });
  }
  note_left(ingested / "day1");
  const std::vector<fs::path> folders = {exports, sidecars, ingested / "day1"};

  // Files of the pattern that are not the killed runs': one no journal lists, one another
  // running program holds open.
  platform::use_temp_journal(data / "temp-journal");
  std::vector<fs::path> kept;
  std::vector<int> held;
  for (const auto& folder : folders) {
    kept.push_back(folder / ".quillmar-00000000deadbeef-1.part");
    write_file(kept.back(), "not listed");
    kept.push_back(platform::temp_path_in(folder));
    held.push_back(::open(kept.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    ASSERT_GE(held.back(), 0);
  }

  HarnessProcess h(data, cache);
  ASSERT_TRUE(h.ready());
  for (const auto& temp : left)
    EXPECT_TRUE(wait_until([&] { return !fs::exists(temp); }, std::chrono::seconds(60)))
        << temp << " outlived the next start";
  auto [code, rerun] = h.invoke("files_ingest", ingest);
  EXPECT_EQ(code, 200) << rerun.dump();
  for (const char* name :
       {"day1/Team_09.jpg", "day1/Team_10.jpg", "day2/Team_11.jpg", "Team_12.jpg"})
    EXPECT_EQ(fs::file_size(ingested / name), size_t(48) << 20) << name;
  for (const auto& folder : {exports, sidecars, ingested, ingested / "day1", ingested / "day2"})
    for (const auto& temp : temps_in(folder))
      EXPECT_NE(std::find(kept.begin(), kept.end(), temp), kept.end()) << temp << " was left";
  for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path << " was taken";
  for (int fd : held) ::close(fd);
  platform::use_temp_journal({});
}

// A run of this program's writers killed with a temporary file in each of `folders`, journaled
// in `journals`: the paths it left.
std::vector<fs::path> killed_with_temps_in(const fs::path& journals,
                                           const std::vector<fs::path>& folders) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    platform::use_temp_journal(journals);
    std::string text;
    for (const auto& folder : folders) {
      fs::path temp;
      const int fd = platform::create_temp_file(folder, 0644, temp);
      if (fd >= 0) text += temp.string() + '\0';
    }
    (void)!::write(out[1], text.data(), text.size());
    ::raise(SIGKILL);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  std::vector<fs::path> made;
  for (size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
    made.emplace_back(text.substr(start, end - start));
  return made;
}

// FIFOs in the journal folder (under a journal's name and a journal-to-be's) and a folder of a
// killed run that is away at one start and back at the next: the start sweeps what it can, an
// export into the folder of the FIFO's owner answers, and the away folder's file goes at the
// next start.
TEST(InterruptedTemporaries, AFifoOrAnAwayDriveHoldsNoStart) {
  if (!fs::exists(testing::harness_binary())) GTEST_SKIP() << "harness not built";
  TempDir dir;
  const fs::path data = dir / "data", cache = dir / "cache", journals = data / "temp-journal";
  const fs::path exports = dir / "exports", drive = dir / "drive", away = dir / "drive away";
  fs::create_directories(exports);
  fs::create_directories(drive / "exports");
  const auto left = killed_with_temps_in(journals, {exports, drive / "exports"});
  ASSERT_EQ(left.size(), 2u);
  const fs::path journal = journals / (left[0].filename().string().substr(10, 16) + ".journal");
  const std::string journal_text = testing::read_file(journal);

  const std::string fifo_owner = "00000000f1f0f1f0";
  const fs::path fifo_temp = exports / (".quillmar-" + fifo_owner + "-1.part");
  write_file(fifo_temp, "an ended run's, its journal is no file");
  const std::vector<fs::path> fifos = {journals / (fifo_owner + ".journal"),
                                       journals / ".new-00000000f1f0f1f1"};
  for (const auto& fifo : fifos) ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << fifo;
  const fs::path photo = dir / "card" / "IMG_1.jpg";
  fs::create_directories(photo.parent_path());
  testing::write_test_photo(photo, 64, 48);
  fs::rename(drive, away);

  {
    HarnessProcess h(data, cache);
    ASSERT_TRUE(h.ready());
    EXPECT_TRUE(wait_until([&] { return !fs::exists(left[0]); }, std::chrono::seconds(60)))
        << "the start-up sweep did not take " << left[0];
    // The sweep has passed the killed run's journal once that is no longer what it wrote.
    EXPECT_TRUE(wait_until(
        [&] { return !fs::exists(journal) || testing::read_file(journal) != journal_text; },
        std::chrono::seconds(60)));
    auto [code, answer] = h.invoke("zip_export_run", {{"filePaths", {photo.string()}},
                                                      {"outputPath", (exports / "a.zip").string()},
                                                      {"embedMetadata", false}});
    EXPECT_EQ(code, 200) << "the export into " << exports << " did not answer: " << answer.dump();
    EXPECT_TRUE(fs::exists(exports / "a.zip"));
    if (code != 200) h.kill_now();
  }
  EXPECT_TRUE(fs::exists(fifo_temp));
  for (const auto& fifo : fifos) EXPECT_TRUE(fs::is_fifo(fifo)) << fifo;

  fs::rename(away, drive);
  HarnessProcess h(data, cache);
  ASSERT_TRUE(h.ready());
  EXPECT_TRUE(wait_until([&] { return !fs::exists(left[1]); }, std::chrono::seconds(60)))
      << left[1] << " outlived the start after its drive came back";
}

}  // namespace
}  // namespace quillmar
