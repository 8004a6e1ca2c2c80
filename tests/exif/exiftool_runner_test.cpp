/*
 * Checks the metadata-reading layer from small text helpers up to real exiftool runs. The first
 * tests feed fixed strings, JSON and temporary directories to value splitting, UTF-8 repair,
 * result lookup, sidecar choice and the search for the tool. The PeopleKeywordsTest cases then
 * write tags into generated photos with exiftool and read them back through
 * exiftool_read_people_keywords, so they are skipped where the tool is not installed. PATH and the
 * log sink are process-wide state, and the tests that change them put them back before their
 * assertions can return early.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/log.h"
#include "core/text.h"
#include "exif/exiftool_json.h"
#include "exif/exiftool_path.h"
#include "exif/metadata_source.h"
#include "exif/people_keywords.h"
#include "platform/process.h"
#include "support/photo_fixtures.h"
#include "support/temp_dir.h"

namespace quillmar::exif {
namespace {

using testing::TempDir;
using Strings = std::vector<std::string>;

// Dereferences the lookup unchecked, so it may be called only once have_exiftool() has held. The
// fixture's SetUp sees to that by skipping the test first.
std::filesystem::path exiftool() {
  return *platform::find_on_path("exiftool");
}

TEST(ExiftoolValueList, SplitsTrimsAndDropsEmptyPieces) {
  EXPECT_EQ(exiftool_value_list(Json("Ann Lee, Bo Chan,,")), (Strings{"Ann Lee", "Bo Chan"}));
  // The last piece is U+2003, an em space, so trimming has to know Unicode white space and not
  // just the ASCII kind.
  EXPECT_EQ(exiftool_value_list(Json(" , ,\xE2\x80\x83")), Strings{});
  // In an array the number is dropped rather than turned into "1", and the strings are trimmed the
  // same way as comma-separated pieces.
  EXPECT_EQ(exiftool_value_list(Json::parse(R"(["a", 1, "  b  ", ""])")), (Strings{"a", "b"}));
  EXPECT_EQ(exiftool_value_list(Json(3)), Strings{});
  EXPECT_EQ(exiftool_value_list(Json(nullptr)), Strings{});
}

TEST(Utf8Text, ReplacesInvalidSequencesOnce) {
  // The literal is split before the b because a hex escape takes in every hex digit that follows,
  // and "\xfeb" would be a single escape. The two stray bytes give one U+FFFD apiece.
  EXPECT_EQ(utf8_lossy("a\xff\xfe"
                       "b"),
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");  // a cut-off sequence is one character
  EXPECT_TRUE(is_valid_utf8("Gr\xC3\xBC\xC3\x9F"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));  // overlong
  EXPECT_EQ(trim_white_space("\xE3\x80\x80 x y\t\n"), "x y");
}

TEST(FindSourceEntry, ExactThenUniqueFileName) {
  // The entries cover an exact path, a Windows path whose file name follows a backslash, two
  // directories sharing IMG_3.JPG, and an object with no SourceFile, which must not upset the map.
  SourceMap map = source_map_of(Json::parse(
      R"([{"SourceFile":"/a/IMG_1.JPG","n":1},{"SourceFile":"C:\\b\\IMG_2.JPG","n":2},
          {"SourceFile":"/c/IMG_3.JPG","n":3},{"SourceFile":"/d/IMG_3.JPG","n":4},{"x":5}])"));
  EXPECT_EQ((*find_source_entry(map, "/a/IMG_1.JPG"))["n"], 1);
  EXPECT_EQ((*find_source_entry(map, "/elsewhere/IMG_2.JPG"))["n"], 2);
  EXPECT_EQ(find_source_entry(map, "/e/IMG_3.JPG"), nullptr);  // two candidates: none
  // The exact match is tried first, so the file name that was ambiguous one line up does no harm
  // here.
  EXPECT_EQ((*find_source_entry(map, "/d/IMG_3.JPG"))["n"], 4);
  EXPECT_EQ(find_source_entry(map, "/a/missing.jpg"), nullptr);
}

TEST(MetadataSourcePath, PrefersTheStemSidecarOfRawFiles) {
  // A.CR2 has both sidecar forms and takes A.xmp; B.NEF has just the appended form and takes
  // B.NEF.xmp. D.jpg is not a raw file, so D.xmp beside it is ignored and the photo itself is the
  // source.
  TempDir dir;
  testing::write_file(dir / "A.CR2", "raw");
  testing::write_file(dir / "A.xmp", "<x/>");
  testing::write_file(dir / "A.CR2.xmp", "<x/>");
  testing::write_file(dir / "B.NEF", "raw");
  testing::write_file(dir / "B.NEF.xmp", "<x/>");
  testing::write_file(dir / "C.DNG", "raw");
  // A directory with the sidecar's name must not count as a sidecar, so C.DNG stays its own
  // source.
  std::filesystem::create_directories(dir / "C.xmp");
  testing::write_file(dir / "D.jpg", "jpg");
  testing::write_file(dir / "D.xmp", "<x/>");
  EXPECT_EQ(metadata_source_path((dir / "A.CR2").string()), (dir / "A.xmp").string());
  EXPECT_EQ(metadata_source_path((dir / "B.NEF").string()), (dir / "B.NEF.xmp").string());
  EXPECT_EQ(metadata_source_path((dir / "C.DNG").string()), (dir / "C.DNG").string());
  EXPECT_EQ(metadata_source_path((dir / "D.jpg").string()), (dir / "D.jpg").string());
}

TEST(ResolveExiftoolPath, BundledCopyFirstThenPath) {
  TempDir dir;
  testing::write_file(dir / "binaries" / "exiftool", "#!/bin/sh\n");
  auto bundled = resolve_exiftool_path_in(dir.path());
  ASSERT_TRUE(bundled);
  EXPECT_EQ(*bundled, dir / "binaries" / "exiftool");

  // Copied into a string because the pointer from getenv may not survive the setenv below.
  std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  TempDir empty;
  ::setenv("PATH", (":" + empty.path().string() + ":.").c_str(), 1);
  // PATH now holds an empty entry, an empty directory and a dot. The result is stored and PATH
  // restored before anything is asserted, since a failing ASSERT returns at once and would leave
  // later tests with the altered value.
  auto none = resolve_exiftool_path_in(empty.path());
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().outermost(), kExiftoolNotFound);

  // The outcome depends on the machine, so success is demanded only where the tool is known to be
  // installed.
  AppHandle app(AppPaths{});
  auto via_path = resolve_exiftool_path(app);
  if (testing::have_exiftool()) {
    EXPECT_TRUE(via_path);
  }
}

// A skip raised in SetUp keeps the test body from running. GoogleTest builds a new fixture object
// per test, so the tests do not share a directory.
class PeopleKeywordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::have_exiftool()) GTEST_SKIP() << "exiftool not installed";
  }
  TempDir dir;
};

TEST_F(PeopleKeywordsTest, MergesTheFieldsPerFileInRequestOrder) {
  auto a = dir / "a.jpg", b = dir / "b.jpg", c = dir / "c.jpg";
  for (auto& p : {a, b, c}) testing::write_test_photo(p, 16, 16);
  // In a, PersonInImage is filled and Zed from PersonInImageName is not used; keywords a, b and
  // subjects b, c merge to a, b, c with b once. In b, PersonInImage is blank, so the names Bob and
  // Cy step in, and the single subject "x, y" splits in two. Photo c gets no tags.
  testing::exiftool_write_each(
      {{a,
        {"-XMP-iptcExt:PersonInImage=Ann", "-XMP-iptcExt:PersonInImageName=Zed", "-IPTC:Keywords=a",
         "-IPTC:Keywords=b", "-XMP-dc:Subject=b", "-XMP-dc:Subject=c"}},
       {b,
        {"-XMP-iptcExt:PersonInImage= ", "-XMP-iptcExt:PersonInImageName=Bob",
         "-XMP-iptcExt:PersonInImageName=Cy", "-XMP-dc:Subject=x, y"}}});
  // The request is out of name order and asks for a twice. Results must follow it position by
  // position, with the repeated path answered again.
  auto got =
      exiftool_read_people_keywords(exiftool(), {b.string(), a.string(), c.string(), a.string()});
  ASSERT_TRUE(got) << got.error().chain();
  ASSERT_EQ(got->size(), 4u);
  EXPECT_EQ((*got)[0].path, b.string());
  EXPECT_EQ((*got)[0].people, (Strings{"Bob", "Cy"}));
  EXPECT_EQ((*got)[0].keywords, (Strings{"x", "y"}));
  EXPECT_EQ((*got)[1].people, (Strings{"Ann"}));
  EXPECT_EQ((*got)[1].keywords, (Strings{"a", "b", "c"}));
  EXPECT_TRUE((*got)[2].people.empty());
  EXPECT_TRUE((*got)[2].keywords.empty());
  EXPECT_EQ((*got)[3].keywords, (*got)[1].keywords);

  auto none = exiftool_read_people_keywords(exiftool(), {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(PeopleKeywordsTest, MissingFilesWarnAndAllMissingFails) {
  auto a = dir / "a.jpg";
  testing::write_test_photo(a, 16, 16);
  testing::exiftool_write(a, {"-XMP-dc:Subject=k"});
  std::vector<std::string> warnings;
  // The sink captures a local vector by reference, so it has to be removed before the test
  // returns. That is done ahead of the assertions, which may return early.
  log::set_sink([&](log::Level level, std::string_view, std::string_view msg) {
    if (level == log::Level::Warn) warnings.emplace_back(msg);
  });
  auto got = exiftool_read_people_keywords(exiftool(), {(dir / "gone.jpg").string(), a.string()});
  auto all_missing = exiftool_read_people_keywords(exiftool(), {(dir / "gone.jpg").string()});
  log::set_sink(nullptr);
  ASSERT_TRUE(got) << got.error().chain();
  EXPECT_TRUE((*got)[0].keywords.empty());
  EXPECT_EQ((*got)[1].keywords, Strings{"k"});
  // Just the mixed request warns. The request in which no file exists ends as an error and adds no
  // warning.
  ASSERT_EQ(warnings.size(), 1u);
  // rfind with position 0 returns 0 exactly when the text starts with the prefix; what follows it
  // is left open.
  EXPECT_EQ(
      warnings[0].rfind("exiftool exited nonzero but returned JSON \xE2\x80\x94 continuing: ", 0),
      0u);
  ASSERT_FALSE(all_missing);
  EXPECT_EQ(all_missing.error().outermost().rfind("exiftool failed (", 0), 0u)
      << all_missing.error().outermost();
}

TEST_F(PeopleKeywordsTest, LongListsGoThroughAnArgumentFileWithAwkwardNamesIntact) {
  std::vector<std::string> paths;
  // The newline is the hardest case, because an exiftool argument file holds one argument per
  // line.
  const char* names[] = {" lead space.jpg", "#hash.jpg", "-dash.jpg", "new\nline.jpg",
                         "back\\slash \"q\".jpg"};
  std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> jobs;
  int i = 0;
  for (const char* n : names) {
    auto p = dir / n;
    testing::write_test_photo(p, 16, 16);
    // Each photo gets its own keyword, k0 to k4, so a result attached to the wrong path shows up
    // and not just a lost one.
    jobs.push_back({p, {"-XMP-dc:Subject=k" + std::to_string(i++)}});
    paths.push_back(p.string());
  }
  testing::exiftool_write_each(jobs);
  ExiftoolRunOptions tiny;
  // A threshold of 1 sends even this short list through an argument file.
  tiny.argfile_threshold = 1;
  // Placing the file among the photos lets the last loop spot a leftover by its extension.
  tiny.argfile_dir = dir.path();
  auto got = exiftool_read_people_keywords(exiftool(), paths, tiny);
  ASSERT_TRUE(got) << got.error().chain();
  for (size_t k = 0; k < paths.size(); ++k)
    EXPECT_EQ((*got)[k].keywords, Strings{"k" + std::to_string(k)}) << paths[k];
  // The argument file is gone afterwards.
  for (auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().extension(), ".jpg") << e.path();
}

}  // namespace
}  // namespace quillmar::exif
