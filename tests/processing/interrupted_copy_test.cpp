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

#include "platform/no_overwrite.h"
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
      EXPECT_TRUE(platform::is_in_flight_copy_name(name)) << name;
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
    fs::remove_all(src, ec);
  }
  if (shm_dir) fs::remove_all(*shm_dir);
}

INSTANTIATE_TEST_SUITE_P(CopyAndCrossDriveMove, InterruptedTransfer,
                         ::testing::Values("copy", "move"));

// The temporary file of a copy that a killed run left goes with the next transfer into that
// folder; one that a transfer of this run may still be writing stays.
TEST(InterruptedTransferLeftovers, TheNextTransferSweepsOnlyOlderOnes) {
  testing::TestDb db;
  const fs::path dest = db.dir() / "dest";
  const fs::path stale = dest / platform::in_flight_copy_name();
  const fs::path fresh = dest / platform::in_flight_copy_name();
  write_file(stale, "half a photo");
  write_file(fresh, "a copy in flight");
  const time_t hour_ago = ::time(nullptr) - 3600;
  timespec times[2] = {{hour_ago, 0}, {hour_ago, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, stale.c_str(), times, 0), 0);
  write_file(db.dir() / "src/a.jpg", "photo");

  TransferRequest req;
  req.paths = {(db.dir() / "src/a.jpg").string()};
  req.dest = dest.string();
  req.mode = "copy";
  auto done = transfer_files(db.pool(), req);
  ASSERT_TRUE(done) << done.error().chain();
  EXPECT_EQ(done->succeeded, 1u);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_EQ(read_file(dest / "a.jpg"), "photo");
}

}  // namespace
}  // namespace quillmar::processing
