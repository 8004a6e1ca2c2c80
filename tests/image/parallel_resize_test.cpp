// Resizes on several threads at once, as the catalogue's workers make previews and thumbs: each
// gives the same pixels as when it runs alone. Many small resizes keep the resizer's start-up and
// tear-down (where shared state lives) busy on every thread at the same moments.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <thread>

#include "image/image.h"
#include "image/rgba_pixels.h"
#include "support/photo_fixtures.h"
#include "support/temp_dir.h"

namespace quillmar::image {
namespace {

using testing::TempDir;
using testing::write_test_photo;

// Pixels with detail in every row and column, so a resampler that goes wrong anywhere shows.
Image textured(uint32_t w, uint32_t h) {
  RgbPixels px{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
  std::mt19937 rng(7);
  for (auto& v : px.data) v = static_cast<uint8_t>(rng());
  auto image = image_from_rgb8(std::move(px));
  EXPECT_TRUE(image.has_value());
  return image ? *image : Image();
}

struct Job {
  const char* what;
  bool from_file;  // decoded lazily from the JPEG inside the resize, as the workers do
  Size size;
  Filter filter;
};

TEST(ParallelResize, SideBySideGivesThePixelsOfOneAlone) {
  TempDir dir;
  const auto photo = dir / "photo.jpg";
  write_test_photo(photo, 640, 427);
  const Image source = textured(301, 203);
  const Job jobs[] = {
      {"thumb-like, triangle", false, {150, 101}, Filter::Triangle},
      {"odd sizes, triangle", false, {97, 61}, Filter::Triangle},
      {"stretched, triangle", false, {40, 190}, Filter::Triangle},
      {"lanczos", false, {120, 81}, Filter::Lanczos3},
      {"lanczos, odd sizes", false, {203, 77}, Filter::Lanczos3},
      {"enlarged, lanczos", false, {402, 251}, Filter::Lanczos3},
      {"from a file, triangle", true, {200, 133}, Filter::Triangle},
      {"from a file, lanczos", true, {311, 207}, Filter::Lanczos3},
  };
  auto run = [&](const Job& job) -> std::vector<uint8_t> {
    Image in = source;
    if (job.from_file) {
      auto decoded = decode_image_file(photo, job.size.width);
      if (!decoded) return {};
      in = *decoded;
    }
    auto sized = resize_exact(in, job.size, job.filter);
    if (!sized) return {};
    auto px = to_rgb8(*sized);
    return px ? px->data : std::vector<uint8_t>{};
  };
  std::vector<std::vector<uint8_t>> alone;
  for (const auto& job : jobs) {
    alone.push_back(run(job));
    ASSERT_EQ(alone.back().size(), size_t(job.size.width) * job.size.height * 3) << job.what;
  }

  std::mutex mutex;
  std::vector<std::string> mismatches;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      std::vector<size_t> order(std::size(jobs));
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::mt19937 rng(t);
      for (int round = 0; round < 12; ++round) {
        std::shuffle(order.begin(), order.end(), rng);
        for (size_t i : order)
          if (run(jobs[i]) != alone[i]) {
            std::lock_guard lock(mutex);
            mismatches.push_back(jobs[i].what);
          }
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " differ, first: " << mismatches.front();
}

// Tiny resizes cost little beyond building the resizer and dropping it, which is where libvips
// compiles and frees its vector code: thousands of them on eight threads keep those steps of
// different threads overlapping, the RGBA path's among them.
TEST(ParallelResize, TinyResizesSideBySideGiveThePixelsOfOneAlone) {
  const Image source = textured(37, 29);
  Pixels8 rgba{37, 29, 4, std::vector<uint8_t>(size_t(37) * 29 * 4)};
  std::mt19937 rng(11);
  for (auto& v : rgba.data) v = static_cast<uint8_t>(rng());
  const Size sizes[] = {{18, 14}, {11, 9}, {25, 20}, {7, 30}};
  auto run = [&](size_t i) -> std::vector<uint8_t> {
    const Size size = sizes[i / 3];
    if (i % 3 == 2) {
      auto px = resize_rgba(rgba, size);
      return px ? px->data : std::vector<uint8_t>{};
    }
    auto sized = resize_exact(source, size, i % 3 ? Filter::Lanczos3 : Filter::Triangle);
    if (!sized) return {};
    auto px = to_rgb8(*sized);
    return px ? px->data : std::vector<uint8_t>{};
  };
  const size_t kinds = std::size(sizes) * 3;
  std::vector<std::vector<uint8_t>> alone;
  for (size_t i = 0; i < kinds; ++i) {
    alone.push_back(run(i));
    ASSERT_FALSE(alone.back().empty()) << i;
  }
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (size_t n = 0; n < 250; ++n) {
        const size_t i = (n * 7 + size_t(t)) % kinds;
        if (run(i) != alone[i]) ++mismatches;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace quillmar::image
