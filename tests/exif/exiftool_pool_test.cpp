/*
 * Holds runs through kept ExifTool processes to the same results as one-off runs: exit code, both
 * output texts, timeouts and clean-up. A process-wide switch chooses the way, and a scope guard
 * sets it around each comparison and puts it back. A scripted fake provides the faults, such as a
 * process that dies or hangs; the tests on the real program cover awkward arguments and exit
 * codes, and are skipped where it is not installed.
 */
#include "exif/exiftool_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "exif/exiftool_read.h"
#include "exif/exiftool_run.h"
#include "exif/exiftool_write.h"
#include "platform/process.h"
#include "support/photo_fixtures.h"
#include "support/temp_dir.h"

namespace quillmar::exif {
namespace {

using testing::TempDir;
using namespace std::chrono_literals;

// Switches the kept processes on or off for one scope.
struct KeptMode {
  // Read before the constructor body flips the switch, so the destructor restores the mode that
  // was in force outside, and guards can be nested.
  bool was = kept_exiftool_processes_in_use();
  explicit KeptMode(bool kept) { use_kept_exiftool_processes(kept); }
  ~KeptMode() { use_kept_exiftool_processes(was); }
};

// The stand-in that speaks the kept-process protocol, copied as "exiftool" into its own folder.
struct StayOpenFake {
  // Must stay declared before program, whose initializer builds its path from this folder.
  TempDir dir;
  std::filesystem::path program = dir / "exiftool";
  StayOpenFake() {
    std::filesystem::copy_file(
        std::filesystem::path(QUILLMAR_SOURCE_DIR) / "tests/exif/fake_stay_open_exiftool.py",
        program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  }
  // The mode lives in a file beside the program, so a test can change it between runs without
  // installing a new fake.
  void mode(const std::string& m) const { testing::write_file(dir / "mode", m); }
};

// A run that could not be carried out is recorded as a test failure here and gives back an empty
// output, so callers can go on comparing without a check of their own.
platform::ProcessOutput run(const StayOpenFake& fake, bool kept,
                            std::chrono::milliseconds limit = 10s) {
  KeptMode mode(kept);
  auto out = run_exiftool(fake.program, {"-j", "-XMP-dc:Title"}, {(fake.dir / "a.jpg").string()},
                          ExiftoolRunOptions::with_timeout(limit));
  EXPECT_TRUE(out) << (out ? "" : out.error().chain());
  return out ? *out : platform::ProcessOutput{};
}

TEST(ExiftoolPool, FaultsAnswerAsAOneOffRunAndThePoolRecovers) {
  StayOpenFake fake;
  struct Case {
    const char* mode;
    bool success;
  };
  const Case cases[] = {{"ok", true},   {"error", false}, {"ready", true},
                        {"die", false}, {"hang", false},  {"ok", true}};
  for (const auto& c : cases) {
    fake.mode(c.mode);
    // Only the hanging mode has to reach its limit, so it gets 300 ms; the others get 10 s, which
    // keeps a slow start from passing for a timeout.
    auto limit = std::string(c.mode) == "hang" ? 300ms : 10s;
    platform::ProcessOutput kept = run(fake, true, limit);
    platform::ProcessOutput one_off = run(fake, false, limit);
    EXPECT_EQ(kept.success(), c.success) << c.mode;
    EXPECT_EQ(kept.exit_code, one_off.exit_code) << c.mode;
    EXPECT_EQ(kept.timed_out, one_off.timed_out) << c.mode;
    EXPECT_EQ(kept.stdout_text, one_off.stdout_text) << c.mode;
    EXPECT_EQ(kept.stderr_text, one_off.stderr_text) << c.mode;
    // The next call on the pool is answered by a sound process, from its own command.
    fake.mode("ok");
    // Asked right after the fault, this shows that leftover output or a dead process does not leak
    // into the next answer: the text must name this very command.
    platform::ProcessOutput next = run(fake, true);
    EXPECT_TRUE(next.success()) << c.mode;
    EXPECT_EQ(next.stdout_text, "ran: -j -XMP-dc:Title " + (fake.dir / "a.jpg").string() + "\n")
        << c.mode;
  }
}

TEST(ExiftoolPool, ATimedOutWriteLeavesNoTemporaryFileOfItsOwn) {
  StayOpenFake fake;
  fake.mode("tmp");
  const auto photo = (fake.dir / "a.jpg").string();
  const auto other = (fake.dir / "b.jpg").string();
  // Put there before any run, with the name a write to b.jpg would use for its own temporary file,
  // to show that clean-up spares what it did not create.
  testing::write_file(other + "_exiftool_tmp", "from before");
  for (bool kept : {true, false}) {
    KeptMode mode(kept);
    auto out = run_exiftool(fake.program, {"-overwrite_original", "-XMP-dc:Title=x"}, {photo},
                            ExiftoolRunOptions::with_timeout(500ms));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->stderr_text, "timed out");
    EXPECT_FALSE(std::filesystem::exists(photo + "_exiftool_tmp")) << kept;
    // One that was there before the run is not its own.
    auto again = run_exiftool(fake.program, {"-overwrite_original"}, {other},
                              ExiftoolRunOptions::with_timeout(500ms));
    ASSERT_TRUE(again);
    EXPECT_EQ(testing::read_file(other + "_exiftool_tmp"), "from before") << kept;
  }
}

TEST(ExiftoolPool, LinesCarryArgumentsExactlyOrNotAtAll) {
  struct Case {
    std::string arg;
    std::optional<std::string> line;
  };
  // A plain line would lose a leading space or the space after "=", and a leading "#" would make
  // it a comment. Such arguments, and those with a line break or no text, go out as a "#[CSTR]"
  // line with C escapes. "$" and "@" pass on a plain line but not on an escaped one, so an
  // argument that needs escaping and holds either has no line form: nullopt.
  const Case cases[] = {
      {"-XMP-dc:Title=a b", "-XMP-dc:Title=a b\n"},
      {"/p/a$b@c.jpg", "/p/a$b@c.jpg\n"},
      {"-XMP-dc:Title= lead", "#[CSTR]-XMP-dc:Title= lead\n"},
      {" lead.jpg", "#[CSTR] lead.jpg\n"},
      {"#hash.jpg", "#[CSTR]#hash.jpg\n"},
      {"two\nlines", "#[CSTR]two\\nlines\n"},
      {"", "#[CSTR]\n"},
      {"-XMP-dc:Title= $5", std::nullopt},
      {"a\n@b", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(stay_open_line(c.arg), c.line) << c.arg;
}

class PoolOnRealExiftool : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping returns from SetUp at once, before the lookup below is dereferenced, and the test
    // body does not run.
    if (!testing::have_exiftool()) GTEST_SKIP() << "exiftool not installed";
    exiftool_ = *platform::find_on_path("exiftool");
  }
  std::filesystem::path exiftool_;
  TempDir dir_;
};

TEST_F(PoolOnRealExiftool, AwkwardNamesAndValuesArriveIntactBothWays) {
  const std::vector<std::string> names = {"plain.jpg", " lead.jpg", "#hash.jpg", "a$b@c.jpg",
                                          "new\nline.jpg"};
  const std::vector<std::string> values = {"x -execute", " lead", "-execute7", "$HOME @x",
                                           "two\nlines"};
  for (bool kept : {true, false}) {
    KeptMode mode(kept);
    std::vector<std::string> paths;
    for (const auto& n : names) {
      // The prefix gives each mode files of its own, so the second round cannot read back titles
      // the first one wrote.
      auto p = dir_ / ((kept ? "k" : "o") + n);
      testing::write_test_photo(p, 16, 16);
      paths.push_back(p.string());
    }
    // File i gets value i, one call per file because a call writes the same fields to all its
    // paths. The two lists must therefore stay equally long.
    for (size_t i = 0; i < paths.size(); ++i) {
      auto written = exiftool_write_tags(exiftool_, {paths[i]}, {{"XMP-dc:Title", values[i]}});
      ASSERT_TRUE(written[0].ok) << kept << " " << names[i] << ": " << *written[0].error;
    }
    auto read = exiftool_read_json(exiftool_, paths, {"XMP-dc:Title"});
    ASSERT_TRUE(read) << read.error().chain();
    for (size_t i = 0; i < paths.size(); ++i)
      EXPECT_EQ((*read)[i].tags["XMP-dc:Title"], values[i]) << kept << " " << names[i];
  }
}

TEST_F(PoolOnRealExiftool, ExitStatusIsExiftoolsOwnPerCommand) {
  auto good = dir_ / "good.jpg";
  testing::write_test_photo(good, 16, 16);
  const std::vector<std::vector<std::string>> files = {{good.string()},
                                                       {(dir_ / "missing.jpg").string()},
                                                       {good.string(), (dir_ / "no.jpg").string()}};
  for (const auto& f : files) {
    // Indexed by the mode itself: both[0] is the one-off run and both[1] the kept one.
    platform::ProcessOutput both[2];
    for (bool kept : {true, false}) {
      KeptMode mode(kept);
      auto out = run_exiftool(exiftool_, {"-overwrite_original", "-XMP-dc:Title=t"}, f,
                              ExiftoolRunOptions::with_timeout(kExiftoolWriteTimeout));
      ASSERT_TRUE(out);
      both[kept] = *out;
    }
    EXPECT_EQ(both[0].exit_code, both[1].exit_code) << f.back();
    EXPECT_EQ(both[0].stdout_text, both[1].stdout_text) << f.back();
    EXPECT_EQ(both[0].stderr_text, both[1].stderr_text) << f.back();
  }
}

}  // namespace
}  // namespace quillmar::exif
