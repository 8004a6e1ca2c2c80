// Exports and an ingest killed in the middle of their writes, in the real backend: after the
// next start (and, for the ingest, its re-run) none of their temporary files is left in the
// user's folders. A file of the same name pattern that no journal lists stays, and so does
// one that another running program (this test, sharing the data folder) holds open.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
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

}  // namespace
}  // namespace quillmar
