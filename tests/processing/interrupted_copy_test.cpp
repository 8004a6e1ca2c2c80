// A transfer killed at a random moment, in a child process, over files large enough that the
// kill lands inside a copy: no name in the destination may then hold anything but a whole
// copy, and a second run places every photo the first had not finished at its own name.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "platform/temp_journal.h"
#include "processing/transfer/ingest.h"
#include "processing/transfer/transfer.h"
#include "support/test_db.h"

namespace quillmar::processing {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

constexpr int kPhotos = 5;
constexpr size_t kPhotoBytes = size_t(8) << 20;

std::string photo_name(int i) {
  return "p" + std::to_string(i) + ".jpg";
}

// Different bytes for every photo and every stretch of it, so a truncated or mixed-up copy
// never compares equal.
std::string photo_bytes(int i) {
  std::string out(kPhotoBytes, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(i + 1);
  for (size_t at = 0; at < out.size(); at += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(out.data() + at, &x, 8);
  }
  return out;
}

TransferRequest request_for(const fs::path& src, const fs::path& dest, const std::string& mode) {
  TransferRequest r;
  for (int i = 0; i < kPhotos; ++i) r.paths.push_back((src / photo_name(i)).string());
  r.dest = dest.string();
  r.mode = mode;
  return r;
}

// Runs the transfer in a child that is killed `delay` after it is ready to start.
void run_killed(const fs::path& db_file, const TransferRequest& req,
                std::chrono::milliseconds delay) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    auto pool = db::open_database(db_file);
    if (!pool) ::_exit(3);
    char go = 1;
    if (::write(ready[1], &go, 1) != 1) ::_exit(4);
    auto done = transfer_files(**pool, req);
    ::_exit(done ? 0 : 5);
  }
  ::close(ready[1]);
  char go = 0;
  ASSERT_EQ(::read(ready[0], &go, 1), 1) << "the child could not open its database";
  ::close(ready[0]);
  std::this_thread::sleep_for(delay);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
}

struct InterruptedTransfer : ::testing::TestWithParam<std::string> {};

TEST_P(InterruptedTransfer, LeavesOnlyWholeCopiesAndARerunFinishesWithoutDuplicates) {
  const std::string mode = GetParam();
  testing::TestDb db;
  // A move across drives copies: the sources then live on another file system.
  fs::path source_root = db.dir().path();
  std::optional<fs::path> shm_dir;
  if (mode == "move") {
    char tmpl[] = "/dev/shm/quillmar-kill-XXXXXX";
    struct stat a {
    }, b{};
    if (::mkdtemp(tmpl) == nullptr || ::stat(tmpl, &a) != 0 ||
        ::stat(db.dir().path().c_str(), &b) != 0 || a.st_dev == b.st_dev) {
      if (tmpl[0]) fs::remove_all(tmpl);
      GTEST_SKIP() << "no second file system to move across";
    }
    shm_dir = tmpl;
    source_root = *shm_dir;
  }
  std::vector<std::string> bytes;
  for (int i = 0; i < kPhotos; ++i) bytes.push_back(photo_bytes(i));

  platform::use_temp_journal(db.dir() / "journal");
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_ms(0, 300);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const fs::path src = source_root / ("src" + std::to_string(round));
    const fs::path dest = db.dir() / ("dest" + std::to_string(round));
    for (int i = 0; i < kPhotos; ++i) write_file(src / photo_name(i), bytes[i]);
    const TransferRequest req = request_for(src, dest, mode);
    run_killed(db.dir() / ("child" + std::to_string(round) + ".db"), req,
               std::chrono::milliseconds(delay_ms(random)));

    std::vector<int> unfinished;
    for (int i = 0; i < kPhotos; ++i) {
      const fs::path placed = dest / photo_name(i);
      if (fs::exists(placed))
        EXPECT_TRUE(read_file(placed) == bytes[i]) << placed << " differs from its source";
      else
        unfinished.push_back(i);
    }
    // Whatever else is there is a hidden copy in flight, which no walk takes for a photo.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dest, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 1 && name.front() == 'p' && name.ends_with(".jpg")) continue;
      EXPECT_TRUE(platform::is_temp_name(name)) << name;
    }

    auto rerun = transfer_files(db.pool(), req);
    ASSERT_TRUE(rerun) << rerun.error().chain();
    for (int i : unfinished) {
      EXPECT_TRUE(read_file(dest / photo_name(i)) == bytes[i]) << photo_name(i);
      EXPECT_FALSE(fs::exists(dest / ("p" + std::to_string(i) + "A.jpg")))
          << photo_name(i) << " was unfinished but the re-run made a duplicate";
    }
    if (mode == "move") {
      for (int i = 0; i < kPhotos; ++i) EXPECT_FALSE(fs::exists(src / photo_name(i)));
    }
    for (const auto& entry : fs::directory_iterator(dest, ec))
      EXPECT_FALSE(platform::is_temp_name(entry.path().filename().native()))
          << entry.path() << " was left by the killed run and outlived the re-run";
    fs::remove_all(src, ec);
  }
  if (shm_dir) fs::remove_all(*shm_dir);
  platform::use_temp_journal({});
}

INSTANTIATE_TEST_SUITE_P(CopyAndCrossDriveMove, InterruptedTransfer,
                         ::testing::Values("copy", "move"));

// A temporary file in `folder` from a child process that is killed at once.
fs::path left_by_a_killed_run(const fs::path& folder) {
  int made[2];
  if (::pipe(made) != 0) return {};
  pid_t child = ::fork();
  if (child == 0) {
    const fs::path temp = platform::temp_path_in(folder);
    write_file(temp, "half a photo");
    (void)!::write(made[1], temp.c_str(), temp.native().size());
    ::raise(SIGKILL);
  }
  ::close(made[1]);
  char buf[4096];
  ssize_t n = ::read(made[0], buf, sizeof buf);
  ::close(made[0]);
  ::waitpid(child, nullptr, 0);
  return n > 0 ? fs::path(std::string(buf, size_t(n))) : fs::path();
}

// What a killed run left goes with the next transfer into that folder, and with the next
// ingest from every folder its target names use; what a run still going may be writing, and
// a file of the pattern no journal lists, stay.
TEST(InterruptedTransferLeftovers, TheNextRunSweepsWhatEndedRunsLeftInItsFolders) {
  testing::TestDb db;
  platform::use_temp_journal(db.dir() / "journal");
  const fs::path dest = db.dir() / "dest";
  fs::create_directories(dest / "day1");
  fs::create_directories(dest / "day2");
  const fs::path stale = left_by_a_killed_run(dest);
  const fs::path in_day1 = left_by_a_killed_run(dest / "day1");
  const fs::path in_day2 = left_by_a_killed_run(dest / "day2");
  const fs::path fresh = platform::temp_path_in(dest / "day1");
  const fs::path unlisted = dest / "day1/.quillmar-00000000deadbeef-1.part";
  write_file(fresh, "a copy in flight");
  write_file(unlisted, "not ours");
  for (const auto& p : {stale, in_day1, in_day2}) ASSERT_TRUE(fs::exists(p)) << p;
  write_file(db.dir() / "src/a.jpg", "photo");

  TransferRequest req;
  req.paths = {(db.dir() / "src/a.jpg").string()};
  req.dest = dest.string();
  req.mode = "copy";
  auto done = transfer_files(db.pool(), req);
  ASSERT_TRUE(done) << done.error().chain();
  EXPECT_EQ(done->succeeded, 1u);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(in_day1)) << "a transfer sweeps its own folder only";
  EXPECT_EQ(read_file(dest / "a.jpg"), "photo");

  IngestRequest ingest;
  ingest.paths = {(db.dir() / "src/a.jpg").string()};
  ingest.target_names = {"day1/Team_09.jpg"};
  ingest.dest = dest.string();
  ingest.mode = "copy";
  auto ingested = ingest_files(db.pool(), ingest, std::nullopt);
  ASSERT_TRUE(ingested) << ingested.error().chain();
  EXPECT_EQ(read_file(dest / "day1/Team_09.jpg"), "photo");
  EXPECT_FALSE(fs::exists(in_day1));
  EXPECT_TRUE(fs::exists(in_day2)) << "no target name uses day2";
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(unlisted));
  platform::use_temp_journal({});
}

}  // namespace
}  // namespace quillmar::processing
