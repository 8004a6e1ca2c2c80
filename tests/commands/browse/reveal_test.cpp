/*
 * Drives a reveal request down its chain of tools: reveal_in_file_manager first passes a file URI
 * to show_items and, when that fails, passes the parent folder to an opener. Recorder replaces
 * both tools with lambdas that log their argument, while the process test keeps the opener from
 * system_reveal_tools and points it at a generated shell script. The last test enters through
 * shell_reveal, from JSON arguments to a null answer.
 */
#include "platform/reveal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "commands/browse/shell_reveal.h"
#include "support/temp_dir.h"

using namespace quillmar;
using namespace quillmar::commands;
using quillmar::testing::TempDir;
namespace fs = std::filesystem;

namespace {

struct Recorder {
  std::vector<std::string> shown;
  std::vector<fs::path> opened;
  bool bus_answers = true;

  // The lambdas capture `this`, so the Recorder must outlive the tools and stay in place; repeated
  // calls share the same logs.
  platform::RevealTools tools() {
    return {[this](const std::string& uri) -> Status {
              shown.push_back(uri);
              // The URI is logged before this failure, so a refused request still counts as shown.
              if (!bus_answers) return fail("FileManager1.ShowItems: ServiceUnknown");
              return {};
            },
            [this](const fs::path& folder) -> Status {
              opened.push_back(folder);
              return {};
            }};
  }
};

// A stand-in for xdg-open that writes its arguments, one per line, and exits with `code`.
fs::path fake_opener(const TempDir& dir, int code) {
  fs::path script = dir / ("opener-" + std::to_string(code));
  // The arguments land beside the script, in its own path plus ".args", and are written before the
  // exit, so a non-zero code does not suppress them.
  quillmar::testing::write_file(
      script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\nexit " +
                  std::to_string(code) + "\n");
  chmod(script.c_str(), 0755);
  return script;
}

}  // namespace

TEST(Reveal, AsksTheFileManagerToSelectTheFileByItsUri) {
  Recorder r;
  ASSERT_TRUE(platform::reveal_in_file_manager("/media/me/CARD/DCIM/a b#1 é.jpg", r.tools()));
  // Slashes stay, while a space becomes %20 and é becomes its two UTF-8 bytes, %C3%A9. A bare #
  // would start a URI fragment and cut the name short, hence %23.
  EXPECT_EQ(r.shown, std::vector<std::string>{"file:///media/me/CARD/DCIM/a%20b%231%20%C3%A9.jpg"});
  EXPECT_TRUE(r.opened.empty());
}

TEST(Reveal, OpensTheParentFolderWhenNoFileManagerServiceAnswers) {
  Recorder r;
  r.bus_answers = false;
  ASSERT_TRUE(platform::reveal_in_file_manager("/photos/2024/./x.jpg", r.tools()));
  // The plain parent of the input would be "/photos/2024/.", which is a different fs::path; the
  // match needs the dot removed.
  EXPECT_EQ(r.opened, std::vector<fs::path>{"/photos/2024"});
}

TEST(Reveal, RefusesARelativePathWithoutTouchingAnything) {
  Recorder r;
  auto s = platform::reveal_in_file_manager("photos/x.jpg", r.tools());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().outermost(), "not an absolute path: photos/x.jpg");
  EXPECT_TRUE(r.shown.empty());
  EXPECT_TRUE(r.opened.empty());
}

TEST(Reveal, StartsTheOpenerWithoutAShellAndReportsItsFailure) {
  TempDir dir;
  // A shell would expand the $(...) and split the name at the semicolon and spaces.
  fs::path folder = dir / "odd $(touch pwned); name";
  fs::create_directories(folder);
  auto opener = fake_opener(dir, 0);
  auto tools = platform::system_reveal_tools(opener.string());
  // With the bus call failing at once, the request must reach the opener, whatever desktop runs
  // the test.
  tools.show_items = [](const std::string&) -> Status { return fail("no bus"); };

  ASSERT_TRUE(platform::reveal_in_file_manager(folder / "x.jpg", tools));
  // A single line proves a single argument. Reading it right after the call also depends on the
  // reveal having waited for the script to exit.
  EXPECT_EQ(quillmar::testing::read_file(opener.string() + ".args"), folder.string() + "\n");
  // A relative touch would land in the working directory of the process that ran it, so both
  // likely places are checked.
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));

  auto failing = platform::system_reveal_tools(fake_opener(dir, 3).string());
  failing.show_items = tools.show_items;
  auto s = platform::reveal_in_file_manager(folder / "x.jpg", failing);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().outermost().find("exited with status 3"), std::string::npos);

  // An opener that cannot be started has its own message, apart from one that ran and failed.
  auto missing = platform::system_reveal_tools((dir / "no-such-opener").string());
  missing.show_items = tools.show_items;
  s = platform::reveal_in_file_manager(folder / "x.jpg", missing);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().outermost().find("cannot start"), std::string::npos);
}

TEST(RevealCommand, BindsItsPathAndAnswersNull) {
  TempDir dir;
  AppHandle app(AppPaths{dir / "data", dir / "cache", dir.path(), dir / "tmp"});
  Recorder r;

  commands::CommandContext ok("shell_reveal_in_finder", Json{{"path", "/p/x.jpg"}}, app);
  auto answer = commands::shell_reveal(ok, r.tools());
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(r.shown.size(), 1u);

  CommandContext missing("shell_reveal_in_finder", Json::object(), app);
  auto refused = shell_reveal(missing, r.tools());
  ASSERT_FALSE(refused);
  // rfind with position 0 tests for a prefix, leaving the reason after the colon free to change.
  EXPECT_EQ(refused.error().outermost().rfind(
                "invalid args `path` for command `shell_reveal_in_finder`: ", 0),
            0u);
  // Still one entry from the first command: binding failed before a tool was called.
  EXPECT_EQ(r.shown.size(), 1u);
}
