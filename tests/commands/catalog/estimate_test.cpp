/*
 * Checks the preview size estimate in two steps: which groups are picked as samples, then the
 * whole command on real folders. The command scans a root, groups files that belong to one photo,
 * renders samples in a scratch folder and scales their average size up to the number of groups. It
 * must leave neither scratch folders nor catalogue rows behind, on failure as well as on success.
 */
#include "commands/catalog/estimate.h"

#include <gtest/gtest.h>

#include "support/catalog_fixture.h"

namespace quillmar::catalog {

using namespace quillmar::commands;
namespace {

using testing::write_file;
using testing::write_test_jpeg;
namespace fs = std::filesystem;

// The positions fit a stride of g / 24 rounded down, but at least 1, stopping after 24 picks.
TEST(EstimateSamples, EvenStrideOfAtMost24) {
  auto positions = [](size_t g) { return commands::estimate_sample_positions(g); };
  EXPECT_EQ(positions(5), (std::vector<size_t>{0, 1, 2, 3, 4}));
  // 47 / 24 gives a stride of 1, so the picks are 0 to 23 and the second half is not sampled.
  EXPECT_EQ(positions(47).size(), 24u);
  EXPECT_EQ(positions(47).back(), 23u);
  auto p48 = positions(48);
  ASSERT_EQ(p48.size(), 24u);
  EXPECT_EQ(p48[1], 2u);
  // At 48 the stride becomes 2, and the last of 24 picks is 23 * 2 = 46.
  EXPECT_EQ(p48.back(), 46u);
  auto p100 = positions(100);
  ASSERT_EQ(p100.size(), 24u);
  EXPECT_EQ(p100[1], 4u);
  // 100 / 24 gives 4, so the last pick is 23 * 4 = 92, inside the range.
  EXPECT_EQ(p100.back(), 92u);
  // An empty input gives no positions, so a caller must handle having no samples before it
  // averages.
  EXPECT_TRUE(positions(0).empty());
}

class EstimateTest : public testing::CatalogFixture {
 protected:
  Result<Json> estimate(const fs::path& root) {
    return call(commands::cmd_catalog_estimate_previews, "catalog_estimate_previews",
                Json{{"root", root.string()}});
  }
  // No scratch folder of an estimate is left in the private temporary folder.
  void expect_no_scratch() {
    fs::path tmp = dir() / "tmp";
    // A missing folder means nothing was left over, and directory_iterator would throw on it.
    if (!fs::exists(tmp)) return;
    for (const auto& e : fs::directory_iterator(tmp))
      EXPECT_EQ(e.path().filename().string().rfind("vantal-estimate-", 0), std::string::npos)
          << e.path();
  }
};

TEST_F(EstimateTest, SamplesAndExtrapolates) {
  fs::path root = dir() / "shoot";
  write_test_jpeg(root / "a.jpg", 3000, 2000, 1);
  write_test_jpeg(root / "b.jpg", 600, 400, 2);
  write_test_jpeg(root / "sub/c.JPG", 1200, 800, 3);
  write_file(root / "sub/c.CR2", "raw beside its jpeg: one group, rendered from the JPEG");
  write_file(root / "notes.txt", "not a photo");
  auto r = estimate(root);
  ASSERT_TRUE(r) << r.error().chain();
  // The three JPEGs and the CR2 count as seen and notes.txt does not; the c pair shares one group,
  // leaving 3 groups.
  EXPECT_EQ((*r)["files_seen"], 4);
  EXPECT_EQ((*r)["groups"], 3);
  EXPECT_EQ((*r)["sampled"], 3);
  int64_t p = (*r)["avg_preview_bytes"], t = (*r)["avg_thumb_bytes"];
  EXPECT_GT(p, 0);
  EXPECT_GT(t, 0);
  // The total multiplies the averages as reported by the group count, so it agrees exactly with
  // the other fields.
  EXPECT_EQ((*r)["est_total_bytes"], 3 * (p + t));
  EXPECT_EQ((*r)["preview_dim"], 2048);
  EXPECT_EQ((*r)["preview_quality"], 80);
  std::vector<std::string> keys;
  for (auto it = r->begin(); it != r->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"files_seen", "groups", "sampled", "avg_preview_bytes",
                                            "avg_thumb_bytes", "est_total_bytes", "preview_dim",
                                            "preview_quality"}));
  expect_no_scratch();
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_assets"), 0);  // nothing catalogued
}

TEST_F(EstimateTest, Failures) {
  write_file(dir() / "file.jpg", "x");
  // The photo extension does not help: the root itself must be a folder. A missing path gets the
  // same message below.
  auto r = estimate(dir() / "file.jpg");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "not a folder: " + (dir() / "file.jpg").string());
  r = estimate(dir() / "missing");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "not a folder: " + (dir() / "missing").string());

  fs::create_directories(dir() / "empty");
  write_file(dir() / "empty/readme.txt", "x");
  r = estimate(dir() / "empty");
  ASSERT_FALSE(r);
  // A folder holding only unsupported files is an error, not an estimate of zero.
  EXPECT_EQ(r.error().outermost(), "no supported photos found in " + (dir() / "empty").string());

  // The extension is supported, so the scan accepts the file and the failure comes later, when its
  // only sample cannot be rendered and no average exists.
  write_file(dir() / "broken/a.jpg", "not a jpeg");
  r = estimate(dir() / "broken");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(),
            "could not generate sample previews from " + (dir() / "broken").string());
  // The broken sample failed after the scan, so this covers the cleanup on the error path.
  expect_no_scratch();
}

}  // namespace
}  // namespace quillmar::catalog
