// Decoding damaged files on several threads at once: each failure carries its own file's fault,
// the same text it gives when decoded alone, and good files decoded beside them still succeed.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "image/preview_maker.h"
#include "support/photo_fixtures.h"
#include "support/temp_dir.h"

namespace quillmar::image {
namespace {

using testing::PhotoFormat;
using testing::TempDir;
using testing::write_test_photo;

TEST(ParallelDecodeErrors, EachFailureNamesItsOwnFault) {
  TempDir dir;
  write_test_photo(dir / "good.jpg", 400, 300);
  write_test_photo(dir / "good.png", 300, 200, PhotoFormat::Png);
  const std::string jpeg = testing::read_file(dir / "good.jpg");
  const std::string png = testing::read_file(dir / "good.png");
  std::vector<std::filesystem::path> files = {dir / "good.jpg", dir / "good.png"};
  auto add = [&](const std::string& name, const std::string& bytes) {
    testing::write_file(dir / name, bytes);
    files.push_back(dir / name);
  };
  // Faults found at different stages: the format sniff, the header, the pixel data.
  for (int i = 0; i < 6; ++i)
    add("text" + std::to_string(i) + ".jpg", "not a photo " + std::to_string(i));
  add("empty.jpg", "");
  add("jpeg-head-only.jpg", jpeg.substr(0, 200));
  add("jpeg-half.jpg", jpeg.substr(0, jpeg.size() / 2));
  // The PNG signature and IHDR chunk take 33 bytes, so 40 bytes end inside the header of the next
  // chunk.
  add("png-head-only.png", png.substr(0, 40));
  add("png-half.png", png.substr(0, png.size() / 2));
  // Listed without being written, so opening the file is what fails.
  files.push_back(dir / "missing.jpg");

  // The tag goes into the output name, as in "good.jpgt3.out.jpg", so threads working on the same
  // source never write to the same file.
  auto outcome = [&](const std::filesystem::path& src, const std::string& tag) {
    auto made = make_preview(src, dir / (src.filename().string() + tag + ".out.jpg"), std::nullopt,
                             256, 80);
    return made ? std::string("ok") : made.error();
  };
  // Filled before any thread starts and only read afterwards, which is why the threads can look
  // things up in it without the lock.
  std::map<std::filesystem::path, std::string> alone;
  for (const auto& f : files) alone[f] = outcome(f, "alone");
  EXPECT_EQ(alone[dir / "good.jpg"], "ok");
  EXPECT_EQ(alone[dir / "good.png"], "ok");

  std::mutex mutex;
  std::vector<std::string> mismatches;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      std::vector<std::filesystem::path> order = files;
      // Seeding with the thread number gives each thread its own order, the same on every run, so
      // good and damaged files meet in varied pairings.
      std::mt19937 rng(t);
      for (int round = 0; round < 4; ++round) {
        std::shuffle(order.begin(), order.end(), rng);
        for (const auto& f : order) {
          std::string got = outcome(f, "t" + std::to_string(t));
          if (got != alone.at(f)) {
            // Locked only to note a mismatch; the decoding stays outside, or the threads would
            // take turns and not overlap.
            std::lock_guard lock(mutex);
            mismatches.push_back(f.filename().string() + ": " + got);
          }
        }
      }
    });
  for (auto& th : threads) th.join();
  // The streamed message is evaluated only when the check fails, so front() is not called on an
  // empty vector.
  EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " mixed, first: " << mismatches.front();
}

}  // namespace
}  // namespace quillmar::image
