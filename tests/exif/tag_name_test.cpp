#include "exif/tag_name.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/text.h"
#include "exif/exiftool_run.h"
#include "support/temp_dir.h"

namespace quillmar::exif {
namespace {

TEST(CheckTagName, AcceptsTagNamesAndRefusesOptionsAndOddCharacters) {
  // IF:Title, ifd0 and Offset come close to the refused if and o. A group in front or further
  // letters make them ordinary tag names, and one trailing # is allowed.
  for (const char* good : {"XMP-dc:Title", "Rating", "Orientation#", "XMP-iptcExt:PersonInImage",
                           "EXIF:DateTimeOriginal#", "IF:Title", "ifd0", "Offset"})
    EXPECT_TRUE(check_tag_name(good)) << good;
  // Option names are refused in either case, also with a digit or a # behind them, as in Execute2,
  // if3 and if#. The rest break the form of a name: an empty part around the colon, a second
  // colon, a doubled #, or characters such as =, <, a space, a newline or a non-ASCII letter.
  for (const char* bad : {"",
                          "#",
                          "if",
                          "IF",
                          "w",
                          "W",
                          "p",
                          "p-",
                          "o",
                          "execute",
                          "Execute2",
                          "if3",
                          "api",
                          "Config",
                          "tagsFromFile",
                          "TAGSFROMFILE",
                          "@",
                          "-",
                          "--",
                          "-if",
                          "XMP-dc:Title<",
                          "XMP-dc:Title=x",
                          "a b",
                          "XMP:",
                          ":Title",
                          "a:b:c",
                          "Title##",
                          "if#",
                          "x\n",
                          "T\xC3\xA9tre"}) {
    auto r = check_tag_name(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().outermost(), std::string("invalid tag name: ") + bad);
  }
}

TEST(LowerFull, MapsTheWholeTextNotOnlyAscii) {
  EXPECT_EQ(lower_full("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ -> été
  EXPECT_EQ(lower_full("Ann LEE, Bo"), "ann lee, bo");
  EXPECT_EQ(lower_full("\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91"),  // ΣΟΦΙΑ
            "\xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1");
  EXPECT_EQ(lower_full("\xC4\xB0"), "i\xCC\x87");  // İ: the full mapping, two code points
  // An invalid byte does not stop the mapping: A is lowered and the byte becomes U+FFFD.
  EXPECT_EQ(lower_full("A\xFF"), "a\xEF\xBF\xBD");
  EXPECT_EQ(lower_full(""), "");
}

TEST(RunExiftool, KillsARunPastItsTimeLimit) {
  testing::TempDir dir;
  auto script = dir / "exiftool";
  {
    // The inner block closes the stream, so the script is complete and no longer open for writing
    // when it is started.
    std::ofstream f(script);
    // exec replaces the shell with sleep, leaving one process to kill. The echo comes first so
    // that there is output to lose when the limit strikes.
    f << "#!/bin/sh\necho partial\nexec sleep 30\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ExiftoolRunOptions options;
  options.timeout = std::chrono::milliseconds(200);
  auto t0 = std::chrono::steady_clock::now();
  auto out = run_exiftool(script, {"-ver"}, {}, options);
  // Running out of time is not an error of the call: a result comes back, with timed_out set and
  // success() false.
  ASSERT_TRUE(out);
  // The 10 seconds lie well between the 200 ms limit and the 30 second sleep, so a slow machine
  // passes but a run that was waited out does not.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_TRUE(out->timed_out);
  EXPECT_FALSE(out->success());
  // The "partial" already printed is discarded, and stderr_text carries the reason instead.
  EXPECT_EQ(out->stdout_text, "");
  EXPECT_EQ(out->stderr_text, "timed out");
}

}  // namespace
}  // namespace quillmar::exif
