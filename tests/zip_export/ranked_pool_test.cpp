#include "zip_export/ranked_pool.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

namespace quillmar::zip_export {
namespace {

TEST(RankedPool, TakesTheLowestRankFirstAndRunsEverythingPostedBeforeItGoes) {
  std::mutex mutex;
  std::vector<int> ran;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::future<void> tail;
  {
    RankedPool pool(1);
    std::promise<void> holding;
    pool.post(0, [&] {
      holding.set_value();
      released.wait();
    });
    holding.get_future().wait();  // the one worker is busy: everything below waits together
    for (auto [rank, tag] : std::vector<std::pair<uint64_t, int>>{
             {50, 5}, {10, 1}, {30, 3}, {10, 2}, {uint64_t(1) << 62, 9}, {40, 4}}) {
      pool.post(rank, [&, tag] {
        std::lock_guard lock(mutex);
        ran.push_back(tag);
      });
    }
    // A job that posts more work while the pool is going away: that work still runs.
    pool.post(45, [&] {
      tail = pool.submit(60, [&] {
        std::lock_guard lock(mutex);
        ran.push_back(6);
      });
    });
    release.set_value();
  }
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4, 5, 6, 9}));
  ASSERT_TRUE(tail.valid());
  tail.get();
}

}  // namespace
}  // namespace quillmar::zip_export
