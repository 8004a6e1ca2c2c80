/*
 * Searches a small set of photos by file name, date, rating, colour and embedded metadata, and
 * checks which files come back and in what order. SetUp gives each photo a time, and some of them
 * metadata or a rating row, so that each filter separates a different group. Most cases go through
 * the command as JSON. The tests of the ExifTool lookup and of the size limit call
 * search_photo_files directly, because there they can pass their own lookup function. Results are
 * ordered by capture time where there is one, otherwise by modification time, newest first.
 */
#include "commands/browse/photo_search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/process.h"
#include "support/catalog_fixture.h"
#include "support/photo_fixtures.h"

namespace quillmar::processing {

using namespace quillmar::commands;
namespace {

namespace fs = std::filesystem;

// UTIME_OMIT leaves the access time as it is. Seconds may be negative, for times before 1970. The
// function returns void because ASSERT needs that.
void set_mtime(const fs::path& path, int64_t seconds) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST(ParseIsoDate, WholeTextMustBeARealDay) {
  // days counts from 1970-01-01. A one-digit month is accepted, and 2024-2-29 is 19782 because
  // 2024 is a leap year; 2024-03-05 is five days later. Impossible days, another field order and
  // trailing blanks give no value.
  struct Case {
    const char* text;
    std::optional<int64_t> days;
  } cases[] = {{"1970-01-01", 0},
               {"2024-03-05", 19787},
               {"2024-2-29", 19782},
               {"2024-02-30", std::nullopt},
               {"2024-2-30", std::nullopt},
               {"05/03/2024", std::nullopt},
               {"2024-03-05 ", std::nullopt},
               {"", std::nullopt},
               {"2024-13-01", std::nullopt}};
  for (auto& c : cases) EXPECT_EQ(commands::parse_iso_date(c.text), c.days) << c.text;
}

class PhotoSearchTest : public testing::CatalogFixture {
 protected:
  // 2024-03-05 00:00:00 UTC
  static constexpr int64_t kDay = 1709596800;
  void SetUp() override {
    // A skip inside SetUp also keeps the test body from running.
    if (!testing::have_exiftool()) GTEST_SKIP() << "exiftool not installed";
    a_ = dir() / "a";
    for (const char* name : {"IMG_0012.jpg", "img_0099.jpg", "late.jpg", "plain.jpg"})
      testing::write_test_photo(a_ / name, 8, 8);
    // The folder name contains img_00 but the file name does not, which shows that the text filter
    // looks at file names alone.
    testing::write_test_photo(a_ / "img_00" / "other.jpg", 8, 8);
    testing::write_test_photo(a_ / "r.dng", 8, 8, testing::PhotoFormat::Tiff);
    // Lies outside the searched folder, so it serves as a metadata source and does not turn up in
    // results.
    testing::write_test_photo(dir() / "src.jpg", 8, 8);
    testing::exiftool_write_each({
        {a_ / "IMG_0012.jpg",
         {"-XMP-iptcExt:PersonInImage=Anna Smith", "-XMP-iptcExt:PersonInImage=Bo Lind"}},
        {a_ / "img_0099.jpg", {"-XMP-dc:Title=Goal", "-DateTimeOriginal=2024:03:05 23:59:59"}},
        {dir() / "src.jpg", {"-XMP-dc:Subject=Net", "-XMP-iptcExt:PersonInImage=Cy Smith"}},
    });
    auto made =
        platform::run_process(platform::find_on_path("exiftool")->string(),
                              {"-o", (a_ / "r.xmp").string(), "--", (dir() / "src.jpg").string()});
    // r.xmp now holds the metadata of src.jpg and acts as the sidecar of r.dng.
    ASSERT_TRUE(made && made->success());
    // The times are set after ExifTool has run, since rewriting a file changes its modification
    // time. They sit at the edges of the day: late.jpg is on the first second after it and
    // plain.jpg one second before it, while img_0099.jpg gets its last second from the capture
    // time.
    set_mtime(a_ / "IMG_0012.jpg", kDay + 10);
    set_mtime(a_ / "late.jpg", kDay + 86400);
    set_mtime(a_ / "plain.jpg", kDay - 1);
    set_mtime(a_ / "img_00" / "other.jpg", kDay + 20);
    set_mtime(a_ / "r.dng", -50);  // before 1970, no capture time: no time key
    // late.jpg has a colour but rating 0, and plain.jpg has its label in another case. The other
    // files have no row at all.
    exec(
        "INSERT INTO photo_ratings (file_path, rating, color_label) VALUES "
        "('" +
        (a_ / "IMG_0012.jpg").string() +
        "', 3, 'red'), "
        "('" +
        (a_ / "late.jpg").string() +
        "', 0, 'red'), "
        "('" +
        (a_ / "plain.jpg").string() + "', 5, 'Red')");
  }
  // Fills in the two fields each query here needs, so a case states only what it tests. Without
  // roots it searches the whole test folder.
  std::vector<std::string> names(Json query, std::vector<std::string> roots = {}) {
    if (roots.empty()) roots = {a_.string()};
    if (!query.contains("colors")) query["colors"] = Json::array();
    if (!query.contains("include_unrated_only")) query["include_unrated_only"] = false;
    auto r =
        call(commands::cmd_search_photos, "search_photos", {{"roots", roots}, {"query", query}});
    EXPECT_TRUE(r) << r.error().outermost();
    std::vector<std::string> out;
    if (r)
      for (auto& e : *r) out.push_back(e["file_name"]);
    return out;
  }
  fs::path a_;
};

TEST_F(PhotoSearchTest, FiltersCombineAndNewestComeFirst) {
  using V = std::vector<std::string>;
  // Dates that do not parse set no bound. A file without a row counts as rating 0, so it passes a
  // maximum of 0 and fails a minimum of 1. The unrated filter also leaves out late.jpg, which has
  // a colour. Colours match by exact case, names and text do not, and blank text filters nothing.
  struct Case {
    Json query;
    V want;
  } cases[] = {
      {Json::object(),
       {"late.jpg", "img_0099.jpg", "other.jpg", "IMG_0012.jpg", "plain.jpg", "r.dng"}},
      {{{"text", " img_00 "}}, {"img_0099.jpg", "IMG_0012.jpg"}},
      {{{"text", ".DNG"}}, {"r.dng"}},
      // One UTC day, both ends included; a file without a time key passes any range.
      {{{"date_from", "2024-03-05"}, {"date_to", "2024-03-05"}},
       {"img_0099.jpg", "other.jpg", "IMG_0012.jpg", "r.dng"}},
      {{{"date_from", "2024-02-30"}, {"date_to", "05/03/2024"}},
       {"late.jpg", "img_0099.jpg", "other.jpg", "IMG_0012.jpg", "plain.jpg", "r.dng"}},
      {{{"min_rating", 1}}, {"IMG_0012.jpg", "plain.jpg"}},
      {{{"max_rating", 0}}, {"late.jpg", "img_0099.jpg", "other.jpg", "r.dng"}},
      {{{"min_rating", 3}, {"max_rating", 2}}, {}},
      {{{"include_unrated_only", true}}, {"img_0099.jpg", "other.jpg", "r.dng"}},
      {{{"include_unrated_only", true}, {"colors", {"red"}}}, {}},
      {{{"colors", {"red"}}}, {"late.jpg", "IMG_0012.jpg"}},
      {{{"colors", {"Red", "blue"}}}, {"plain.jpg"}},
      {{{"persons", "SMITH"}}, {"IMG_0012.jpg", "r.dng"}},  // the raw file through its sidecar
      {{{"persons", "smith, bo"}}, {"IMG_0012.jpg"}},       // across the joint
      {{{"keywords", "net"}, {"text", "r."}}, {"r.dng"}},
      {{{"title", "goal"}, {"min_rating", 1}}, {}},
      {{{"persons", "   "}, {"headline", nullptr}},
       {"late.jpg", "img_0099.jpg", "other.jpg", "IMG_0012.jpg", "plain.jpg", "r.dng"}},
  };
  for (auto& c : cases) EXPECT_EQ(names(c.query), c.want) << c.query.dump();
  // A file reached through two roots is answered once; blank roots are skipped.
  EXPECT_EQ(names({{"text", "other"}}, {"  ", (a_ / "img_00").string(), a_.string()}),
            V{"other.jpg"});
  EXPECT_EQ(names(Json::object(), {" ", ""}), V{});
}

TEST_F(PhotoSearchTest, ExiftoolIsNeededOnlyForMetadataAndCandidates) {
  int asked = 0;
  // Stands in for the ExifTool lookup: it counts the requests and always fails, so a search that
  // succeeds with it did not need the tool.
  auto missing = [&]() -> Result<fs::path> {
    ++asked;
    return fail("exiftool binary not found");
  };
  commands::SearchQuery q;
  q.text = "late";
  auto found = commands::search_photo_files(pool(), {a_.string()}, q, missing);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 1u);
  // late.jpg still matches the text, so its metadata has to be read and the failed lookup becomes
  // the error of the search.
  q.persons = "smith";
  found = search_photo_files(pool(), {a_.string()}, q, missing);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().outermost(), "exiftool binary not found");
  q.text = "nothing matches";
  // No file name matches, so no candidate is left to read and the count stays at 1.
  EXPECT_TRUE(search_photo_files(pool(), {a_.string()}, q, missing));
  EXPECT_EQ(asked, 1);

  // Built by hand because names would add the field that is left out here.
  auto r = call(commands::cmd_search_photos, "search_photos",
                {{"roots", {a_.string()}}, {"query", {{"colors", Json::array()}}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error().outermost(),
      "invalid args `query` for command `search_photos`: missing field `include_unrated_only`");
  // Turns the rating of plain.jpg into text. A rating filter has to read it and reports the wrong
  // type instead of skipping the row.
  exec("UPDATE photo_ratings SET rating = 'high' WHERE rating = 5");
  SearchQuery rated;
  rated.min_rating = 1;
  auto bad = search_photo_files(pool(), {a_.string()}, rated, missing);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().outermost().rfind("Invalid column type Text at index: 1", 0), 0u);
}

TEST_F(PhotoSearchTest, AnswersTheNewest2000WithTiesInWalkOrder) {
  auto first = dir() / "first", second = dir() / "second";
  fs::create_directories(first);
  fs::create_directories(second);
  for (int i = 0; i < 1250; ++i) {
    // plain.jpg has no capture time, so the copies are ordered by the modification time set below.
    fs::copy_file(a_ / "plain.jpg", first / ("f" + std::to_string(i) + ".jpg"));
    fs::copy_file(a_ / "plain.jpg", second / ("s" + std::to_string(i) + ".jpg"));
    set_mtime(first / ("f" + std::to_string(i) + ".jpg"), kDay);
    // Of 2500 files, s0 to s9 are newer by 100 seconds and all others tie. The answer should be
    // those 10, then the 1250 files of the first root, then 740 of the 1240 remaining ties.
    set_mtime(second / ("s" + std::to_string(i) + ".jpg"), i < 10 ? kDay + 100 : kDay);
  }
  commands::SearchQuery q;
  // The lookup function is empty, which is enough here because no metadata filter is set.
  auto found = commands::search_photo_files(pool(), {first.string(), second.string()}, q, {});
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 2000u);
  // Directory order need not be name order, so the expected order is taken from the same kind of
  // walk.
  std::vector<std::string> walk;
  for (auto& e : scan_photo_files(second.string(), true)) walk.push_back(e.file_name);
  // substr(1) drops the leading s and stoi stops at the dot, so s12.jpg gives 12. The ten newer
  // files are left out.
  std::vector<std::string> ties;
  for (auto& w : walk)
    if (std::stoi(w.substr(1)) >= 10) ties.push_back(w);
  for (size_t i = 0; i < 2000; ++i) {
    const auto& e = (*found)[i];
    if (i < 10) {
      EXPECT_EQ(e.modified_at, kDay + 100) << i;
    } else if (i < 1260) {
      EXPECT_EQ(e.file_name[0], 'f') << i;
    } else {
      // Position 1260 is the first after 10 + 1250, so it matches ties[0]. ASSERT stops at the
      // first mismatch instead of reporting each shifted entry.
      ASSERT_EQ(e.file_name, ties[i - 1260]) << i;
    }
  }
}

}  // namespace
}  // namespace quillmar::processing
