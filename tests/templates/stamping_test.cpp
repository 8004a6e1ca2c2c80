/*
 * Checks stamping in two layers: the pure text functions that fill a template from TokenValues,
 * then the exact command line that stamp_photo_metadata builds from database rows. The second
 * layer uses the fixture's fake ExifTool, which records its arguments, so no metadata is written
 * and argument order can be compared word for word. The last test pins the error texts, both those
 * raised before the tool starts and those it causes.
 */
#include "templates/stamping.h"

#include <gtest/gtest.h>

#include "templates/render.h"
#include "templates/stamp_fixture.h"

using namespace quillmar;
using namespace quillmar::templates;
using quillmar::testing::StampFixture;
using Lines = std::vector<std::string>;

namespace {

// Tokens not set here, such as grade and capture_date, have no value, and the render cases rely on
// that.
TokenValues robin() {
  TokenValues v;
  v.person_id = "LU-1";
  v.person_name = "Robin Hale";
  v.team = "Hawks";
  v.shoot_date = "2026-09-14";
  v.organization = "Lindenhall";
  v.file_path = "/shoot/IMG_1.JPG";
  return v;
}

}  // namespace

TEST(StampRender, BraceRulesTokensAndEmptyValues) {
  // A brace pair counts as a token only if its content has the form of a token name; "{Team}", "{
  // team }", "{team-x}" and "{}" are copied as they stand. A second "{" restarts the scan, so
  // "{{team}}" gives a literal "{", then "Hawks", then a literal "}". Tokens that are unknown or
  // have no value become empty text: "{bogus}-{team:x}-{capture_date}-{person_id}" leaves its
  // three hyphens and "LU-1".
  const std::pair<const char*, const char*> cases[] = {
      {"{person_name} ({team})", "Robin Hale (Hawks)"},
      {"{person_name} ({grade})", "Robin Hale ()"},
      {"{Team}|{ team }|{team-x}|{}", "{Team}|{ team }|{team-x}|{}"},
      {"open {team", "open {team"},
      {"{{team}}", "{Hawks}"},
      {"{a{team}", "{aHawks"},
      {"{bogus}-{team:x}-{capture_date}-{person_id}", "---LU-1"},
      {"caf\xc3\xa9 {filename} {filename_no_ext}", "caf\xc3\xa9 IMG_1.JPG IMG_1"},
      {"{shoot_date} {shoot_date_iso}", "09/14/2026 2026-09-14"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(render_stamp_template(text, robin()), expected) << text;
  TokenValues no_date = robin();
  no_date.shoot_date.reset();
  EXPECT_EQ(render_stamp_template("[{shoot_date}{shoot_date_iso}]", no_date), "[]");
}

TEST(StampRender, ShootDateAndFileNames) {
  // Three parts split by hyphens are reordered, not reformatted: "2026-9-1" gives "9/1/2026" with
  // no zeros added. A time after "T" or a space is dropped. Text of another form, such as
  // "2026-09", comes back unchanged.
  const std::pair<const char*, const char*> dates[] = {
      {"2026-09-14", "09/14/2026"},
      {"2026-09-14T10:00", "09/14/2026"},
      {"2026-09-14 10:00:00", "09/14/2026"},
      {"2026-9-1", "9/1/2026"},
      {"14.09.2026", "14.09.2026"},
      {"2026-09", "2026-09"},
      {"", ""},
  };
  for (const auto& [stored, expected] : dates)
    EXPECT_EQ(shoot_date_mdy(stored), expected) << stored;

  struct NameCase {
    const char *path, *name, *stem;
  };
  // Both slash and backslash separate directories. Only the last dot starts an extension, so
  // "a.b.c" has the stem "a.b", and a leading dot starts none. A path ending in a separator or in
  // ".." has no file name.
  const NameCase names[] = {
      {"a\\b.jpg", "b.jpg", "b"},
      {"dir/.hidden", ".hidden", ".hidden"},
      {"x.", "x.", "x"},
      {"a/..", "", ""},
      {"a/", "", ""},
      {"d/a.b.c", "a.b.c", "a.b"},
      {"noext", "noext", "noext"},
  };
  for (const auto& c : names) {
    EXPECT_EQ(file_name_of(c.path), c.name) << c.path;
    // The stem function is given a bare name, so the path is cut first.
    EXPECT_EQ(file_name_without_extension(file_name_of(c.path)), c.stem) << c.path;
  }
}

TEST(StampArguments, DirectFileBuiltInSetInPlace) {
  StampFixture f;
  int64_t robin = f.subject("Robin Hale", "Hawks", "E1");
  int64_t amy = f.subject("amy Zed", std::nullopt, "E2");
  // No file is created at this path; the fake never opens it and the call succeeds without one.
  std::string path = (f.files / "-a.jpg").string();
  int64_t photo = f.photo(path, {robin, amy});
  auto result = stamp_photo_metadata(f.db.pool(), f.fake_exiftool(), photo);
  ASSERT_TRUE(result) << result.error().chain();
  // The keywords travel as one argument joined by "; ", and -sep tells ExifTool to split it there
  // into two entries. Amy has no team, and the empty value leaves its commas: "amy Zed, ,
  // Lindenhall". The "--" ends the options, so the path after it is read as a file.
  EXPECT_EQ(f.recorded_args(),
            (Lines{"-overwrite_original", "-codedcharacterset=utf8", "-charset", "filename=utf8",
                   "-sep", "; ", "-EXIF:UserComment=E2; E1",
                   "-IPTC:Keywords=amy Zed, , Lindenhall; Robin Hale, Hawks, Lindenhall",
                   "-XMP-iptcExt:PersonInImage=amy Zed; Robin Hale", "--", path}));
  EXPECT_EQ(
      stamp_result_json(*result).dump(),
      R"({"UserComment":{"kind":"single","value":"E2; E1"},)"
      R"("Keywords":{"kind":"multi","values":["amy Zed, , Lindenhall","Robin Hale, Hawks, Lindenhall"]},)"
      R"("PersonInImage":{"kind":"multi","values":["amy Zed","Robin Hale"]}})");
}

TEST(StampArguments, RawFilesWriteTheirSidecarInXmpForms) {
  StampFixture f;
  int64_t robin = f.subject("Robin Hale", "Hawks", "");  // not assigned: no UserComment
  // Creating a sidecar copies the raw file's tags first (-tagsFromFile @ -all) and assigns the
  // stamped ones after, so that the stamped values win. "%d%f.xmp" expands to the directory and
  // the name without extension: "b.CR2" gives "b.xmp".
  const Lines created_args = {"-codedcharacterset=utf8",
                              "-charset",
                              "filename=utf8",
                              "-sep",
                              "; ",
                              "-tagsFromFile",
                              "@",
                              "-all",
                              "-XMP-dc:Subject=Robin Hale, Hawks, Lindenhall",
                              "-XMP-iptcExt:PersonInImage=Robin Hale",
                              "-o",
                              "%d%f.xmp",
                              "--"};
  std::string raw = (f.files / "b.CR2").string();
  int64_t photo = f.photo(raw, {robin});
  auto exiftool = f.fake_exiftool();

  // The fake creates no sidecar, so the files on disk stay as the test sets them, and each run
  // replaces the recorded arguments of the one before.
  ASSERT_TRUE(stamp_photo_metadata(f.db.pool(), exiftool, photo));
  Lines expected = created_args;
  expected.push_back(raw);
  EXPECT_EQ(f.recorded_args(), expected);

  // Only "{file name}.xmp" exists: that one is written in place.
  quillmar::testing::write_file(f.files / "b.CR2.xmp", "");
  ASSERT_TRUE(stamp_photo_metadata(f.db.pool(), exiftool, photo));
  // An existing sidecar is itself the file to edit: nothing is copied from the raw file, there is
  // no -o, and the last argument is the sidecar's path.
  Lines in_place = {"-overwrite_original",
                    "-codedcharacterset=utf8",
                    "-charset",
                    "filename=utf8",
                    "-sep",
                    "; ",
                    "-XMP-dc:Subject=Robin Hale, Hawks, Lindenhall",
                    "-XMP-iptcExt:PersonInImage=Robin Hale",
                    "--"};
  expected = in_place;
  expected.push_back((f.files / "b.CR2.xmp").string());
  EXPECT_EQ(f.recorded_args(), expected);

  // "{stem}.xmp" wins when both exist.
  quillmar::testing::write_file(f.files / "b.xmp", "");
  ASSERT_TRUE(stamp_photo_metadata(f.db.pool(), exiftool, photo));
  expected = in_place;
  expected.push_back((f.files / "b.xmp").string());
  EXPECT_EQ(f.recorded_args(), expected);
}

TEST(StampArguments, EmptyJoinerAndTwoFieldsOfOneTarget) {
  StampFixture f;
  int64_t a = f.subject("Ann", "Red", "E1");
  int64_t b = f.subject("Bob", "Red", "E2");
  std::string path = (f.files / "c.jpg").string();
  int64_t photo = f.photo(path, {a, b});
  // Fields are given as [target, template, enabled]. The Caption-Abstract template is blank and
  // PersonInImage is disabled, so neither produces an argument.
  f.job_set(
      R"({"version":1,"joiner":"","fields":[["Keywords","{team}",true],["UserComment","{event_id}",true],)"
      R"(["UserComment","{person_id}",true],["Caption-Abstract"," \t",true],["PersonInImage","{x}",false]]})");
  auto result = stamp_photo_metadata(f.db.pool(), f.fake_exiftool(), photo);
  ASSERT_TRUE(result) << result.error().chain();
  // With an empty joiner there is no -sep, so a list needs one argument per entry, and equal
  // entries are kept: "Red" appears twice. Single values are run together as "E1E2". Both
  // UserComment fields are passed on, in field order.
  EXPECT_EQ(f.recorded_args(),
            (Lines{"-overwrite_original", "-codedcharacterset=utf8", "-charset", "filename=utf8",
                   "-IPTC:Keywords=Red", "-IPTC:Keywords=Red", "-EXIF:UserComment=E1E2",
                   "-EXIF:UserComment=ext-Annext-Bob", "--", path}));
  // The answered map holds one value per target, and the later UserComment field replaces the
  // earlier "E1E2".
  EXPECT_EQ(
      stamp_result_json(*result).dump(),
      R"({"UserComment":{"kind":"single","value":"ext-Annext-Bob"},"Keywords":{"kind":"multi","values":["Red","Red"]}})");
}

TEST(StampArguments, FailuresAndTheirMessages) {
  StampFixture f;
  int64_t robin = f.subject("Robin Hale", "Hawks", "E1");
  std::string jpg = (f.files / "d.jpg").string();
  int64_t photo = f.photo(jpg, {robin});

  // Gives the whole error chain, outermost message first, or "ok" so that an unexpected success
  // shows up as a mismatch.
  auto chain = [&](int64_t id, const std::filesystem::path& exiftool) {
    auto r = stamp_photo_metadata(f.db.pool(), exiftool, id);
    return r ? std::string("ok") : r.error().chain();
  };
  auto fake = f.fake_exiftool(1, "bad \xff file\n");
  // The byte 0xFF is not valid UTF-8 and is replaced by U+FFFD in the message; the newline from
  // standard error is kept.
  EXPECT_EQ(chain(photo, fake),
            "exiftool failed for " + jpg + ": exiftool failed: bad \xef\xbf\xbd file\n");
  EXPECT_EQ(stamp_photo_metadata(f.db.pool(), fake, photo).error().outermost(),
            "exiftool failed for " + jpg);

  std::string missing = chain(photo, f.files / "no-such-exiftool");
  // The system's reason follows this prefix and is not fixed, so only the start is compared: rfind
  // from position 0 can match nowhere else.
  EXPECT_EQ(
      missing.rfind("exiftool failed for " + jpg + ": spawning exiftool for " + jpg + ": ", 0), 0u)
      << missing;

  std::string mov = (f.files / "e.mov").string();
  // The fake would exit with 1, yet its standard error is not in the chain: the extension is
  // refused before the tool runs.
  EXPECT_EQ(chain(f.photo(mov, {robin}), fake),
            "exiftool failed for " + mov + ": unsupported file extension for " + mov);
  EXPECT_EQ(chain(9999, fake), "photo 9999 not found");
  int64_t bare = f.photo(jpg, {});
  EXPECT_EQ(chain(bare, fake),
            "photo " + std::to_string(bare) + " has no assigned subjects \u2014 nothing to embed");

  // job_set changes the template set of the job that all these photos share, so these checks come
  // after those that need the built-in set.
  f.job_set(R"({"version":1,"joiner":"; ","fields":[["UserComment","{secondary_code}",true]]})");
  EXPECT_EQ(chain(photo, fake), "no enabled fields resolved to a value \u2014 nothing to write");
  f.job_set("[1]");
  EXPECT_EQ(chain(photo, fake).rfind("invalid stamp_templates JSON: invalid length 1", 0), 0u);
}
