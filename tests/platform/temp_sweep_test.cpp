#include "platform/temp_sweep.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace quillmar::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(TempSweep, RemovesOnlyTheLeftoversOfInterruptedWrites) {
  TempDir root;
  fs::path derivs = root / "catalog-derivatives";
  const std::vector<std::string> stale = {"03/.0abc-p.jpg.tmp-0123456789ab",
                                          "ff/.f00d-t.jpg.tmp-aaaaaaaaaaaa", ".x.tmp-000000000000"};
  const std::vector<std::string> kept = {
      "03/0abc-p.jpg",                // the real derivative
      "03/.hidden",                   // a dot file of another kind
      "03/x.jpg.tmp-0123456789ab",    // no leading dot
      "03/.x.jpg.tmp-0123456789AB",   // not lower-case hex
      "03/.x.jpg.tmp-0123456789a",    // a tag one short
      "03/.x.jpg.tmp-0123456789abc",  // a tag one long
      "03/..tmp-0123456789ab",        // no name before the mark
  };
  for (const auto& name : stale) write_file(derivs / name, "partial");
  for (const auto& name : kept) write_file(derivs / name, "keep");
  // A link with a stale name is not followed or removed: only regular files go.
  fs::create_symlink(derivs / "03/0abc-p.jpg", derivs / "03/.link.tmp-0123456789ab");

  auto removed = sweep_stale_temp_files(derivs);
  EXPECT_EQ(removed.size(), stale.size());
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(derivs / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(derivs / name)) << name;
  EXPECT_TRUE(fs::is_symlink(derivs / "03/.link.tmp-0123456789ab"));
  EXPECT_TRUE(sweep_stale_temp_files(root / "missing").empty());
}

}  // namespace
}  // namespace quillmar::platform
