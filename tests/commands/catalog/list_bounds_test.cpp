// A page asked for with a limit or an offset up to the largest 64-bit integer answers at once,
// on every filter and route, with the rows that exist (often none), as the plain statement does.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>

#include "commands/catalog/list.h"
#include "commands/catalog/shaped_catalogue.h"

namespace quillmar::catalog {

using namespace quillmar::commands;
namespace {

// Ends the test program if the work it watches has not ended in `limit`: a read that spins must
// fail the run rather than hold it until the runner's own timeout.
class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, const char* what)
      : thread_([this, limit, what] {
          std::unique_lock lock(m_);
          if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "%s did not end\n", what);
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

class ListBoundsTest : public testing::ShapedCatalogue {};

TEST_F(ListBoundsTest, HugeLimitsAndOffsetsAnswerThePageAtOnce) {
  constexpr int64_t kAssets = 3000;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t k62 = int64_t{1} << 62;
  fill_shapes(kAssets);
  struct Filter {
    std::optional<std::string> text;
    std::optional<int64_t> volume;
    std::optional<std::string> folder;  // on the big volume
  };
  const Filter filters[] = {
      {"relay", {}, {}},         {"dsc", {}, {}},  {"pl", {}, {}},
      {{}, kBigVolume, {}},      {{}, {}, "2019"}, {"dsc", kOldVolume, {}},
      {"zebra", kBigVolume, {}}, {"7", {}, "far"},
  };
  const std::pair<int64_t, int64_t> pages[] = {
      {kMax, 0},          {kMax, kMax},         {1, kMax},          {200, kMax - 1},
      {kMax - 1, 1},      {k62, k62},           {k62, 0},           {50, k62},
      {k62 - 1, k62 + 1}, {kMax, kAssets - 40}, {50, kAssets - 30},
  };
  const TextRoute routes[] = {TextRoute::Chosen,    TextRoute::Candidates, TextRoute::PageWalk,
                              TextRoute::FirstWalk, TextRoute::Places,     TextRoute::Tables};
  Watchdog watchdog(std::chrono::seconds(120), "a page with a huge limit or offset");
  auto r = pool().reader();
  for (const auto& c : filters)
    for (auto [limit, offset] : pages) {
      CatalogFilter f;
      f.text = c.text;
      f.volume_id = c.volume;
      if (c.folder) {
        f.folder_volume_id = kBigVolume;
        f.folder = c.folder;
      }
      f.limit = limit;
      f.offset = offset;
      auto plain = catalog_list_rows(*r, f, QueryForm::Plain);
      ASSERT_TRUE(plain) << plain.error().chain();
      for (auto route : routes) {
        auto ours = catalog_list_rows(*r, f, QueryForm::Indexed, route);
        ASSERT_TRUE(ours) << ours.error().chain();
        EXPECT_EQ(ours->dump(), plain->dump())
            << "text " << c.text.value_or("-") << " volume " << c.volume.value_or(0) << " folder "
            << c.folder.value_or("-") << " limit " << limit << " offset " << offset << " route "
            << static_cast<int>(route);
      }
    }
}

}  // namespace
}  // namespace quillmar::catalog
