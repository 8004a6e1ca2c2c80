/*
 * Exercises the gate on paths that arrive as command arguments: first the bare check on a text and
 * a rule, then the argument types that run it while decoding, then whole commands against a
 * catalog fixture. A NUL byte is refused under both rules, a relative path only where an absolute
 * one is asked for. A single argument or a plain list fails as a whole, while the listed types
 * keep each refusal with its item so that the rest can still be used.
 */
#include "commands/page_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "commands/browse/file_batches.h"
#include "commands/browse/transfer.h"
#include "commands/catalog/export.h"
#include "commands/catalog/export_file.h"
#include "commands/catalog/ingest.h"
#include "support/catalog_fixture.h"
#include "support/temp_dir.h"

namespace quillmar::catalog {

using namespace quillmar::commands;
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Runs every call with the working folder moved to an empty scratch folder, so a path that
// resolves against it shows up there.
class PagePathTest : public testing::CatalogFixture {
 protected:
  void SetUp() override {
    // Must be read before the switch, since it is what TearDown goes back to.
    old_cwd_ = fs::current_path();
    fs::current_path(cwd_.path());
  }
  // The working folder belongs to the whole process, so without this later tests would run in the
  // scratch folder. TearDown runs before the members are destroyed, so the process has left the
  // folder by the time cwd_ goes.
  void TearDown() override { fs::current_path(old_cwd_); }
  bool cwd_is_empty() const { return fs::is_empty(cwd_.path()); }

  testing::TempDir cwd_;
  fs::path old_cwd_;
};

TEST(CheckPagePath, RefusesNulEverywhereAndRelativeWhereAbsoluteIsAsked) {
  struct Case {
    std::string path;
    PagePathRule rule;
    std::string error;  // empty: accepted
  };
  // The s suffix keeps the bytes after the NUL; a plain literal would end there and "/abs/nul\0x"
  // would arrive as the valid "/abs/nul". The message shows the NUL as a backslash and a zero.
  // "rel\0" is refused even under AnyForm, so the NUL check doesn't depend on the rule.
  const std::vector<Case> cases = {
      {"/abs/ok", PagePathRule::Absolute, ""},
      {"/abs/nul\0x"s, PagePathRule::Absolute, "path holds a NUL byte: /abs/nul\\0x"},
      {"rel\0"s, PagePathRule::AnyForm, "path holds a NUL byte: rel\\0"},
      {"", PagePathRule::Absolute, "not an absolute path: "},
      {".", PagePathRule::Absolute, "not an absolute path: ."},
      {"rel/x", PagePathRule::Absolute, "not an absolute path: rel/x"},
      {"rel/x", PagePathRule::AnyForm, ""},
  };
  for (const auto& c : cases) {
    auto r = check_page_path(c.path, c.rule);
    // The streamed r.error() is evaluated only when the expectation fails, so it isn't touched on
    // an accepted path.
    if (c.error.empty())
      EXPECT_TRUE(r) << c.path << ": " << r.error().chain();
    else
      EXPECT_EQ(r ? "accepted" : r.error().outermost(), c.error) << c.path;
  }
}

TEST(PagePathArg, RunsTheGateAsItDecodesAndAnswersItsRefusalAsItStands) {
  CommandContext ctx("c",
                     Json{{"list", Json::array({"/ok", "/cut\0x"s})},
                          {"rel", "rel/x"},
                          {"num", 7},
                          {"none", nullptr}},
                     AppHandle(AppPaths{}));
  // One refused item fails the whole list, although "/ok" before it passes. The outermost error is
  // the gate's own text, without the "invalid args" wording.
  auto list = ctx.arg<std::vector<PagePath>>("list");
  EXPECT_EQ(list ? "accepted" : list.error().outermost(), "path holds a NUL byte: /cut\\0x");
  auto rel = ctx.arg<AbsolutePagePath>("rel");
  EXPECT_EQ(rel ? "accepted" : rel.error().outermost(), "not an absolute path: rel/x");
  // The same value was just refused as AbsolutePagePath: the rule comes from the requested type,
  // not from the argument.
  auto any = ctx.arg<PagePath>("rel");
  ASSERT_TRUE(any);
  EXPECT_EQ(any->str(), "rel/x");
  // Other decoding faults keep the argument decoder's text.
  auto num = ctx.arg<PagePath>("num");
  EXPECT_EQ(num ? "accepted" : num.error().outermost(),
            "invalid args `num` for command `c`: invalid type: integer `7`, expected a string");
  // Two layers: the outer result says that decoding worked, the inner optional is empty because
  // the argument is null. The gate has no text to refuse here.
  auto none = ctx.opt_arg<AbsolutePagePath>("none");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(ListedPagePathArg, KeepsEachRefusalWithItsItemAndFailsOnlyOnAWrongType) {
  CommandContext ctx("c",
                     Json{{"list", Json::array({"/ok", "rel", "/cut\0x"s, "", "./x"})},
                          {"mixed", Json::array({"/ok", 7})}},
                     AppHandle(AppPaths{}));
  struct Want {
    std::string absolute, any_form;  // the refusal; empty: passed
  };
  // Rows follow the order of "list". The empty text and "./x" fail only the absolute rule; the NUL
  // fails both.
  const std::vector<Want> want = {
      {"", ""},
      {"not an absolute path: rel", ""},
      {"path holds a NUL byte: /cut\\0x", "path holds a NUL byte: /cut\\0x"},
      {"not an absolute path: ", ""},
      {"not an absolute path: ./x", ""},
  };
  auto absolute = ctx.arg<std::vector<ListedAbsolutePagePath>>("list");
  auto any_form = ctx.arg<std::vector<ListedPagePath>>("list");
  ASSERT_TRUE(absolute && any_form);
  ASSERT_EQ(absolute->size(), want.size());
  auto refusal = [](const auto& item) {
    return item.gated() ? std::string() : item.gated().error().outermost();
  };
  // sent() must give back the text as it came, NUL included, even for a refused item.
  const auto sent = std::vector<std::string>{"/ok", "rel", "/cut\0x"s, "", "./x"};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((*absolute)[i].sent(), sent[i]);
    EXPECT_EQ(refusal((*absolute)[i]), want[i].absolute) << i;
    EXPECT_EQ(refusal((*any_form)[i]), want[i].any_form) << i;
  }
  // passed_texts drops the refused items and keeps the order of the others: one of five under the
  // absolute rule, four of five under the other.
  EXPECT_EQ(passed_texts(*absolute), std::vector<std::string>{"/ok"});
  EXPECT_EQ(passed_texts(*any_form), (std::vector<std::string>{"/ok", "rel", "", "./x"}));
  auto mixed = ctx.arg<std::vector<ListedPagePath>>("mixed");
  EXPECT_EQ(mixed ? "accepted" : mixed.error().outermost(),
            "invalid args `mixed` for command `c`: invalid type: integer `7`, expected a string");
}

// A copy only reads its sources, so a relative one is read where the working folder puts it; a
// move would take it away, so it is refused as that file's own failure.
TEST_F(PagePathTest, ARelativeSourceIsCopiedButNeverMovedAway) {
  testing::write_test_jpeg(cwd_.path() / "rel.jpg", 16, 12);
  const std::string before = testing::read_file(cwd_.path() / "rel.jpg");
  // The mode also names the destination folder, and ingest adds "in-", so the four runs write to
  // four separate folders.
  auto transfer = [&](const std::string& mode) {
    return call(commands::cmd_files_transfer, "files_transfer",
                Json{{"paths", {"rel.jpg"}}, {"dest", (dir() / mode).string()}, {"mode", mode}});
  };
  auto ingest = [&](const std::string& mode) {
    return call(commands::cmd_files_ingest, "files_ingest",
                Json{{"paths", {"rel.jpg"}},
                     {"targetNames", {"in.jpg"}},
                     {"dest", (dir() / ("in-" + mode)).string()},
                     {"mode", mode},
                     {"applyXmp", false},
                     {"xmpOverwrite", false}});
  };
  const std::vector<std::function<Result<Json>(const std::string&)>> batches = {transfer, ingest};
  for (const auto& run : batches) {
    auto copied = run("copy");
    ASSERT_TRUE(copied) << copied.error().chain();
    EXPECT_EQ((*copied)["succeeded"], 1) << copied->dump();
    auto moved = run("move");
    // The command itself succeeds; the refusal is reported per file in "failed".
    ASSERT_TRUE(moved) << moved.error().chain();
    EXPECT_EQ((*moved)["succeeded"], 0);
    EXPECT_EQ((*moved)["failed"],
              Json::parse(R"([{"source":"rel.jpg","error":"not an absolute path: rel.jpg"}])"));
  }
  EXPECT_EQ(testing::read_file(dir() / "copy/rel.jpg"), before);
  EXPECT_EQ(testing::read_file(dir() / "in-copy/in.jpg"), before);
  // is_empty throws on a path that doesn't exist, so this also expects the refused move to have
  // created its destination folder.
  EXPECT_TRUE(fs::is_empty(dir() / "move"));
  EXPECT_TRUE(fs::is_empty(dir() / "in-move"));
  EXPECT_EQ(testing::read_file(cwd_.path() / "rel.jpg"), before);
}

TEST_F(PagePathTest, DestinationsAndRootsFromThePageMustBeAbsoluteAndWholeBeforeAnyWrite) {
  fs::path out = dir() / "out";
  fs::path src = dir() / "src.jpg";
  testing::write_test_jpeg(src, 16, 12);
  fs::path photos = dir() / "photos";
  testing::write_test_jpeg(photos / "a.jpg", 16, 12);

  auto export_assets = [&](const std::string& dest) {
    return call(commands::cmd_catalog_export_assets, "catalog_export_assets",
                Json{{"assetIds", Json::array()}, {"destDir", dest}, {"kind", "original"}});
  };
  auto export_file = [&](const std::string& dest) {
    return call(commands::cmd_catalog_export_file, "catalog_export_file",
                Json{{"srcPath", src.string()}, {"destPath", dest}});
  };
  auto ingest = [&](const std::string& root) {
    return call(commands::cmd_catalog_ingest, "catalog_ingest", Json{{"root", root}});
  };
  struct Bad {
    std::string path;
    std::string error;
  };
  // The first path would become out/nul if it were cut at its NUL, which the check on out below
  // would catch. The other three would resolve against the scratch working folder.
  const std::vector<Bad> bad = {
      {(out / "nul").string() + "\0x"s,
       "path holds a NUL byte: " + (out / "nul").string() + "\\0x"},
      {"", "not an absolute path: "},
      {".", "not an absolute path: ."},
      {"rel/x", "not an absolute path: rel/x"},
  };
  for (const auto& b : bad) {
    auto a = export_assets(b.path);
    auto f = export_file(b.path);
    auto i = ingest(b.path);
    EXPECT_EQ(a ? "accepted" : a.error().outermost(), b.error) << "export_assets";
    EXPECT_EQ(f ? "accepted" : f.error().outermost(), b.error) << "export_file";
    EXPECT_EQ(i ? "accepted" : i.error().outermost(), b.error) << "ingest";
  }
  EXPECT_TRUE(cwd_is_empty());
  EXPECT_FALSE(fs::exists(out));
  // No volume row means that the refused roots left no trace in the catalog either.
  EXPECT_EQ(count("SELECT COUNT(*) FROM cat_volumes"), 0);

  // Absolute paths go through and write only where they name.
  auto a = export_assets((out / "dir").string());
  ASSERT_TRUE(a) << a.error().chain();
  EXPECT_TRUE(fs::is_directory(out / "dir"));
  auto f = export_file((out / "copy.jpg").string());
  ASSERT_TRUE(f) << f.error().chain();
  EXPECT_TRUE(fs::is_regular_file(out / "copy.jpg"));
  auto i = ingest(photos.string());
  ASSERT_TRUE(i) << i.error().chain();
  EXPECT_EQ((*i)["new_assets"], 1);
  EXPECT_TRUE(cwd_is_empty());
}

}  // namespace
}  // namespace quillmar::catalog
