/*
 * Tests reading, writing and copying metadata through ExifTool, in two layers. A shell script
 * posing as the program records its arguments and plays back prepared output, which pins down
 * command lines, error texts and the cases where nothing may be started. The real program then
 * works on generated photos, where the results are read back from disk. Running through both is
 * the sidecar rule: tags of a raw file are read from and written to an XMP file beside it, while
 * the capture time reader looks at the photo alone.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "exif/capture_time.h"
#include "exif/exiftool_config.h"
#include "exif/exiftool_read.h"
#include "exif/exiftool_write.h"
#include "exif/metadata_source.h"
#include "platform/process.h"
#include "support/photo_fixtures.h"
#include "support/temp_dir.h"

namespace quillmar::exif {
namespace {

using testing::TempDir;
using Strings = std::vector<std::string>;

// A stand-in exiftool: writes its arguments one per line to "argv", then prints the files
// "stdout" and "stderr" of its folder and exits with the number in "exit" (or sleeps on
// "hang").
struct FakeExiftool {
  // Has to precede program, which is initialized from it.
  TempDir dir;
  std::filesystem::path program = dir / "exiftool";
  FakeExiftool() {
    // The argument record is emptied at each start, so it shows the latest run only, and it is
    // written before the "hang" check, so even a run that times out leaves one. "exec" turns the
    // shell itself into the sleep, so killing the started process leaves no child behind. Without
    // an "exit" file the status is 0.
    testing::write_file(program,
                        "#!/bin/sh\nd=$(dirname \"$0\")\n: > \"$d/argv\"\n"
                        "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$d/argv\"; done\n"
                        "[ -f \"$d/hang\" ] && exec sleep 30\n"
                        "cat \"$d/stdout\" 2>/dev/null; cat \"$d/stderr\" >&2 2>/dev/null\n"
                        "exit $(cat \"$d/exit\" 2>/dev/null || echo 0)\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  }
  // The answer stays in place for all later runs until the next call replaces it.
  void answer(const std::string& out, const std::string& err = "", int code = 0) {
    testing::write_file(dir / "stdout", out);
    testing::write_file(dir / "stderr", err);
    testing::write_file(dir / "exit", std::to_string(code));
  }
  // Splits at line breaks, so an argument that contains one would come back as two.
  Strings argv() const {
    Strings lines;
    std::ifstream in(dir / "argv");
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // The record is not removed between runs: this tells whether the fake has been started at all
  // since it was made.
  bool ran() const { return std::filesystem::exists(dir / "argv"); }
};

// Drops the leading option and its path, which depends on where the config file was written, so
// the rest can be compared literally.
Strings without_config(Strings argv) {
  if (argv.size() >= 2 && argv[0] == "-config") argv.erase(argv.begin(), argv.begin() + 2);
  return argv;
}

TEST(ExiftoolValueText, FollowsTheStoredTextRules) {
  struct Case {
    const char* json;
    std::optional<std::string> want;
  };
  // Numbers are printed from their parsed value, so 2.80 loses its last zero while 2.0 keeps one
  // decimal. A list joins its strings and leaves out other items: ["a", 1, "b"] becomes "a, b",
  // and [1] becomes empty text, which is still a value. Null and objects give none.
  const Case cases[] = {{R"("x, y")", "x, y"},
                        {"-12", "-12"},
                        {"2.80", "2.8"},
                        {"2.0", "2.0"},
                        {"true", "true"},
                        {"false", "false"},
                        {R"(["a", 1, "b"])", "a, b"},
                        {"[1]", ""},
                        {"null", std::nullopt},
                        {R"({"a":1})", std::nullopt}};
  for (auto& c : cases) EXPECT_EQ(exiftool_value_text(Json::parse(c.json)), c.want) << c.json;
}

TEST(ExiftoolReadJson, BuildsTheCommandAndKeepsGoodFilesOfAFailedRun) {
  FakeExiftool fake;
  TempDir photos;
  auto raw = (photos / "A.CR2").string(), jpg = (photos / "-b.jpg").string();
  testing::write_file(raw, "raw");
  testing::write_file(photos / "A.xmp", "<x/>");
  testing::write_file(jpg, "jpg");
  // The answer names the sidecar, since that is the file ExifTool was given for the raw photo; the
  // reader has to map it back to the raw path. Exit code 1 comes with usable JSON here, as when
  // one file of several is missing.
  fake.answer(R"([{"SourceFile":")" + (photos / "A.xmp").string() +
                  R"(","XMP-dc:Title":"T","XMP-dc:Subject":["a","b"],"N":null}])",
              "Error: File not found - " + jpg + "\n", 1);
  auto read = exiftool_read_json(fake.program, {raw, jpg}, {"XMP-dc:Title", "XMP-dc:Subject"});
  ASSERT_TRUE(read) << read.error().chain();
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].file_path, raw);
  // The null "N" leaves no entry, and the list arrives as joined text.
  EXPECT_EQ((*read)[0].tags, (std::map<std::string, std::string>{{"XMP-dc:Subject", "a, b"},
                                                                 {"XMP-dc:Title", "T"}}));
  // The file ExifTool could not find keeps its place in the result, with no tags, so results line
  // up with the requested paths.
  EXPECT_TRUE((*read)[1].tags.empty());
  auto argv = fake.argv();
  ASSERT_GE(argv.size(), 2u);
  EXPECT_EQ(argv[0], "-config");  // always first
  EXPECT_EQ(testing::read_file(argv[1]), exiftool_config_text());
  // The sidecar stands in for A.CR2, while the JPEG is passed as itself. "--" ends the options, so
  // what follows can only be taken as file names.
  EXPECT_EQ(without_config(argv),
            (Strings{"-j", "-charset", "filename=utf8", "-sep", ", ", "-G1", "-XMP-dc:Title",
                     "-XMP-dc:Subject", "--", (photos / "A.xmp").string(), jpg}));
}

TEST(ExiftoolReadJson, ReportsRunsThatGaveNothingUsable) {
  FakeExiftool fake;
  struct Case {
    std::string out, err;
    int code;
    std::string want;
  };
  // The exit code decides how an unusable answer is reported: the same {"a":1} is "non-array JSON"
  // after exit 0 but a failed read, with the stderr text, after exit 1. In the last case the byte
  // 0xFF, which is not valid UTF-8, is replaced by U+FFFD, the bytes EF BF BD.
  const Case cases[] = {{"", "boom\n", 2, "exiftool read failed: boom\n"},
                        {"not json", "", 0, "parsing exiftool JSON"},
                        {R"({"a":1})", "", 0, "exiftool returned non-array JSON"},
                        {R"({"a":1})", "bad", 1, "exiftool read failed: bad"},
                        {"\xff\xfe", "\xff", 1, "exiftool read failed: \xEF\xBF\xBD"}};
  for (auto& c : cases) {
    fake.answer(c.out, c.err, c.code);
    auto read = exiftool_read_json(fake.program, {"/x.jpg"}, {"XMP-dc:Title"});
    ASSERT_FALSE(read) << c.out;
    EXPECT_EQ(read.error().outermost(), c.want);
  }
  // Created after the table has run, because from here on each start of this fake sleeps for 30
  // seconds. The 200 ms limit must end it.
  testing::write_file(fake.dir / "hang", "");
  ExiftoolRunOptions quick;
  quick.timeout = std::chrono::milliseconds(200);
  auto hung = exiftool_read_json(fake.program, {"/x.jpg"}, {"XMP-dc:Title"}, quick);
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().outermost(), "exiftool read failed: timed out");
}

TEST(ExiftoolReadJson, RunsNothingForNoWorkOrAHostileTagName) {
  FakeExiftool fake;
  EXPECT_TRUE(exiftool_read_json(fake.program, {}, {"XMP-dc:Title"})->empty());
  // Without tags there is nothing to ask, yet each path still gets its entry, in order.
  auto no_tags = exiftool_read_json(fake.program, {"/a.jpg", "/b.jpg"}, {});
  ASSERT_EQ(no_tags->size(), 2u);
  EXPECT_EQ((*no_tags)[1].file_path, "/b.jpg");
  // As an argument this name would turn into "-if", an ExifTool option that takes an expression,
  // so names are checked before a command is built. "-p" below is an option as well, and "<" in
  // "Title<" would copy from another source instead of assigning.
  auto bad = exiftool_read_json(fake.program, {"/a.jpg"}, {"XMP-dc:Title", "if"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().outermost(), "invalid tag name: if");
  auto bad_arg = exiftool_read_tags_with(fake.program, {"/a.jpg"}, {"-p"});
  ASSERT_FALSE(bad_arg);
  EXPECT_EQ(bad_arg.error().outermost(), "invalid tag name: p");
  auto written = exiftool_write_tags(fake.program, {"/a.jpg"}, {{"Title<", "x", false}});
  EXPECT_EQ(written[0].error, "invalid tag name: Title<");
  // One check at the end covers all the calls above, since a single start would have left the
  // record behind.
  EXPECT_FALSE(fake.ran());
}

TEST(ExiftoolReadTags, KeepsJsonOfAFailedRunAndReportsGarbage) {
  FakeExiftool fake;
  fake.answer(R"([{"SourceFile":"/a.jpg","PersonInImage":"Ann"}])", "warn", 1);
  // This reader passes the caller's arguments through and adds neither the config file nor group
  // names, hence the bare "PersonInImage" key. Its result is looked up by SourceFile.
  auto read = exiftool_read_tags_with(fake.program, {"/a.jpg"}, {"-XMP:PersonInImage"});
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)["/a.jpg"]["PersonInImage"], "Ann");
  EXPECT_EQ(fake.argv(),
            (Strings{"-j", "-charset", "filename=utf8", "-XMP:PersonInImage", "--", "/a.jpg"}));
  fake.answer("oops", "err", 1);
  auto bad = exiftool_read_tags_with(fake.program, {"/a.jpg"}, {"-XMP:PersonInImage"});
  ASSERT_FALSE(bad);
  // A find from the end limited to position 0 is a "starts with" test. The text between the
  // brackets is left open; only what surrounds it is fixed.
  EXPECT_EQ(bad.error().outermost().rfind("exiftool failed (", 0), 0u);
  EXPECT_NE(bad.error().outermost().find("): err"), std::string::npos);
}

TEST(ExiftoolConfigFile, RunsWithoutConfigWhenTheFolderCannotBeWritten) {
  TempDir dir;
  // The parent folder does not exist either, so the file cannot be created. Preparing then yields
  // no arguments instead of an error, and ExifTool can still run.
  ExiftoolConfigFile broken(dir / "missing" / "deeper");
  EXPECT_TRUE(broken.prepare("exiftool").args.empty());
  ExiftoolConfigFile good(dir.path());
  EXPECT_EQ(good.prepare("exiftool").args,
            (Strings{"-config", (dir / kExiftoolConfigName).string()}));
  std::filesystem::remove(dir / kExiftoolConfigName);
  EXPECT_EQ(good.prepare("exiftool").args[0], "-config");  // remembered, not checked again
}

TEST(ExiftoolWriteTags, PlansEachKindOfFile) {
  FakeExiftool fake;
  TempDir photos;
  auto raw = (photos / "A.NEF").string();
  testing::write_file(raw, "raw");
  // One file of each kind: a JPEG, a raw photo and an extension that is refused. The refusal must
  // not stop the other two, and outcomes keep the order of the paths. An empty value is sent as
  // "Label=", which deletes the tag.
  auto outcomes = exiftool_write_tags(
      fake.program, {(photos / "x.jpg").string(), raw, (photos / "n.txt").string()},
      {{"XMP-dc:Title", "a=b", false}, {"XMP-xmp:Label", "", false}});
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_TRUE(outcomes[0].ok && outcomes[1].ok);
  EXPECT_EQ(outcomes[2].error, "unsupported extension: " + (photos / "n.txt").string());
  // The last run was the raw file's: no sidecar yet, so one is created with "-o".
  EXPECT_EQ(without_config(fake.argv()),
            (Strings{"-codedcharacterset=utf8", "-charset", "filename=utf8", "-sep", ", ",
                     "-tagsFromFile", "@", "-all", "-XMP-dc:Title=a=b", "-XMP-xmp:Label=", "-o",
                     "%d%f.xmp", "--", raw}));
  // With a sidecar present, here under the longer name A.NEF.xmp, the command changes: it edits
  // that file in place and copies nothing from the raw photo.
  testing::write_file(photos / "A.NEF.xmp", "<x/>");
  fake.answer("", "  Warning: nope \n", 1);
  outcomes = exiftool_write_tags(fake.program, {raw}, {{"XMP-dc:Title", "t", false}});
  EXPECT_EQ(outcomes[0].error, "Warning: nope");
  EXPECT_EQ(without_config(fake.argv()),
            (Strings{"-overwrite_original", "-codedcharacterset=utf8", "-charset", "filename=utf8",
                     "-sep", ", ", "-XMP-dc:Title=t", "--", (photos / "A.NEF.xmp").string()}));
  // With no fields there is nothing to write, so even a missing program and an unsupported
  // extension count as success.
  auto none = exiftool_write_tags("/nonexistent/exiftool", {raw, "/q.txt"}, {});
  EXPECT_TRUE(none[0].ok && none[1].ok);
  auto missing = exiftool_write_tags("/nonexistent/exiftool", {raw}, {{"Title", "t", false}});
  EXPECT_EQ(missing[0].error->rfind("spawn failed: ", 0), 0u);
}

// Real ExifTool on generated files.
class RealExiftool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::have_exiftool()) GTEST_SKIP() << "exiftool not installed";
    exiftool_ = *platform::find_on_path("exiftool");
  }
  // Returns "?" when the read itself failed and empty text when the file merely has no title, so
  // the two cannot be confused in a comparison.
  std::string title_of(const std::string& path) {
    auto read = exiftool_read_json(exiftool_, {path}, {"XMP-dc:Title"});
    if (!read || read->empty()) return "?";
    auto it = (*read)[0].tags.find("XMP-dc:Title");
    return it == (*read)[0].tags.end() ? "" : it->second;
  }
  std::filesystem::path exiftool_;
  TempDir dir_;
};

TEST_F(RealExiftool, WritesJpegsInPlaceAndRawFilesIntoTheirSidecar) {
  auto jpg = (dir_ / "a.jpg").string(), raw = (dir_ / "b.dng").string();
  testing::write_test_photo(jpg, 16, 12);
  testing::write_test_photo(raw, 16, 12, testing::PhotoFormat::Tiff);
  // The raw file gets a title of its own, so a later read that bypassed the sidecar would show
  // "camera".
  testing::exiftool_write(raw, {"-XMP-dc:Title=camera"});
  // Taken after the fixture's own edit, so the comparison at the end sees only what the writer
  // under test did to the raw file.
  std::string raw_bytes = testing::read_file(raw);

  auto first =
      exiftool_write_tags(exiftool_, {jpg, raw}, {{"XMP-dc:Title", "\xC3\x89t\xC3\xA9", false}});
  ASSERT_TRUE(first[0].ok && first[1].ok)
      << first[0].error.value_or("") << first[1].error.value_or("");
  EXPECT_EQ(title_of(jpg), "\xC3\x89t\xC3\xA9");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "b.xmp"));
  EXPECT_EQ(title_of(raw), "\xC3\x89t\xC3\xA9");  // read from the sidecar

  auto second = exiftool_write_tags(exiftool_, {raw}, {{"XMP-dc:Title", "second", false}});
  ASSERT_TRUE(second[0].ok) << second[0].error.value_or("");
  EXPECT_EQ(title_of(raw), "second");
  EXPECT_EQ(testing::read_file(raw), raw_bytes);
  // ExifTool by default keeps a backup with "_original" in its name; none may remain beside the
  // photos.
  for (auto& e : std::filesystem::directory_iterator(dir_.path()))
    EXPECT_EQ(e.path().string().find("_original"), std::string::npos) << e.path();
}

// Both writers give a new sidecar the raw file's own metadata in its XMP form, under the
// written values, which win over the camera's; an existing sidecar is written in place and
// keeps what it holds.
TEST_F(RealExiftool, NewSidecarsCarryTheRawFilesMetadataUnderTheWrittenValues) {
  // Two raw files, so that each writer starts without a sidecar and has to create one.
  auto one = (dir_ / "one.CR2").string(), batch = (dir_ / "batch.CR2").string();
  for (auto& p : {one, batch}) testing::write_camera_raw(p);
  const std::vector<ApplyFieldInput> fields = {{"XMP-dc:Title", "written", false},
                                               {"XMP-xmp:Rating", "5", false},
                                               {"XMP-exif:UserComment", "LU-26-1", false}};
  auto alone = exiftool_write_tags(exiftool_, {one}, fields);
  auto together = exiftool_write_tags_together(exiftool_, {batch}, fields);
  ASSERT_TRUE(alone[0].ok && together[0].ok)
      << alone[0].error.value_or("") << together[0].error.value_or("");
  using Tags = std::map<std::string, Json>;
  // Collects a fixed set of tags and leaves out the absent ones, so comparing whole maps also
  // proves absence: the first expectation has no Description, and finding one would fail the test.
  auto held = [](const std::filesystem::path& sidecar) {
    Json all = testing::exiftool_groups(sidecar);
    Tags some;
    for (const char* tag :
         {"XMP-exif:DateTimeOriginal", "XMP-exif:ExposureTime", "XMP-exifEX:LensModel",
          "XMP-dc:Title", "XMP-dc:Description", "XMP-xmp:Rating", "XMP-exif:UserComment"})
      if (all.contains(tag)) some[tag] = all[tag];
    return some;
  };
  // The rating is the number 5 here although it was written as text, because ExifTool's JSON
  // prints it unquoted and the comparison is by JSON type.
  Tags want = {{"XMP-exif:DateTimeOriginal", testing::kCameraCaptureTime},
               {"XMP-exif:ExposureTime", "1/250"},
               {"XMP-exifEX:LensModel", "EF 50mm"},
               {"XMP-dc:Title", "written"},
               {"XMP-xmp:Rating", 5},
               {"XMP-exif:UserComment", "LU-26-1"}};
  EXPECT_EQ(held(dir_ / "one.xmp"), want);
  EXPECT_EQ(held(dir_ / "batch.xmp"), want);

  // Stands for an edit made outside the writers; the next write changes the title and must leave
  // this alone.
  testing::exiftool_write(dir_ / "one.xmp", {"-XMP-dc:Description=by hand"});
  auto again = exiftool_write_tags(exiftool_, {one}, {{"XMP-dc:Title", "again", false}});
  ASSERT_TRUE(again[0].ok) << again[0].error.value_or("");
  want["XMP-dc:Title"] = "again";
  want["XMP-dc:Description"] = "by hand";
  EXPECT_EQ(held(dir_ / "one.xmp"), want);
}

TEST_F(RealExiftool, CopiesTagsWithAndWithoutClearingFirst) {
  auto src = (dir_ / "s.jpg").string(), keep = (dir_ / "k.jpg").string(),
       clear = (dir_ / "c.jpg").string();
  for (auto& p : {src, keep, clear}) testing::write_test_photo(p, 16, 12);
  testing::exiftool_write(src, {"-XMP-dc:Title=from source"});
  // The old description tells the two modes apart: it survives a plain copy and disappears when
  // the target is cleared first.
  for (auto& p : {keep, clear}) testing::exiftool_write(p, {"-XMP-dc:Description=old"});
  ASSERT_TRUE(exiftool_copy_tags(exiftool_, src, keep, false));
  ASSERT_TRUE(exiftool_copy_tags(exiftool_, src, clear, true));
  auto read = exiftool_read_json(exiftool_, {keep, clear}, {"XMP-dc:Title", "XMP-dc:Description"});
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)[0].tags["XMP-dc:Title"], "from source");
  EXPECT_EQ((*read)[0].tags["XMP-dc:Description"], "old");
  EXPECT_EQ((*read)[1].tags["XMP-dc:Title"], "from source");
  // Uses count because indexing the map would insert the missing tag.
  EXPECT_EQ((*read)[1].tags.count("XMP-dc:Description"), 0u);
  auto failed = exiftool_copy_tags(exiftool_, (dir_ / "none.jpg").string(), keep, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().outermost().rfind("exiftool tagsFromFile failed: ", 0), 0u);
}

TEST_F(RealExiftool, CaptureTimesOfJpegsAndTiffsAsWritten) {
  struct Case {
    const char* date;
    std::optional<int64_t> want;
  };
  // Second 60 is taken as 59, so the third case is 1714557600 + 59 = 1714557659. February 30 does
  // not exist and gives no time, even though the text has the right form.
  const Case cases[] = {{"2024:05:01 10:00:00", 1714557600},
                        {"0000:00:00 00:00:00", std::nullopt},
                        {"2024:05:01 10:00:60", 1714557659},
                        {"2024:02:30 10:00:00", std::nullopt},
                        {"1969:12:31 23:59:59", -1}};
  std::vector<std::pair<std::filesystem::path, Strings>> jobs;
  int i = 0;
  for (auto& c : cases) {
    // Each date goes into both formats, which gives two consecutive jobs per case: 0.jpg and 1.nef
    // for the first, 2.jpg and 3.nef for the second.
    for (auto format : {testing::PhotoFormat::Jpeg, testing::PhotoFormat::Tiff}) {
      auto name =
          dir_ / (std::to_string(i++) + (format == testing::PhotoFormat::Jpeg ? ".jpg" : ".nef"));
      testing::write_test_photo(name, 8, 8, format);
      jobs.push_back({name, {std::string("-DateTimeOriginal#=") + c.date}});
    }
  }
  // Left out of the jobs, so the photo itself holds no capture time.
  auto sidecar_only = dir_ / "side.dng";
  testing::write_test_photo(sidecar_only, 8, 8, testing::PhotoFormat::Tiff);
  testing::exiftool_write_each(jobs);
  // The reader never looks at a sidecar, even one that holds the date.
  testing::write_file(dir_ / "side.xmp",
                      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                      "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
                      "xmlns:exif='http://ns.adobe.com/exif/1.0/' "
                      "exif:DateTimeOriginal='2024-05-01T10:00:00'/></rdf:RDF></x:xmpmeta>");
  // Makes sure that the sidecar is really the one the tag readers would pick; otherwise the empty
  // result at the end would prove nothing.
  ASSERT_EQ(metadata_source_path(sidecar_only.string()), (dir_ / "side.xmp").string());
  // Walks the jobs in the order they were added, two per case, so the third date is checked on
  // jobs 4 and 5. Both loops have to keep the same nesting.
  i = 0;
  for (auto& c : cases)
    for (int k = 0; k < 2; ++k, ++i)
      EXPECT_EQ(read_exif_capture_time(jobs[i].first), c.want) << c.date << " " << jobs[i].first;
  EXPECT_EQ(read_exif_capture_time(sidecar_only), std::nullopt);
}

}  // namespace
}  // namespace quillmar::exif
