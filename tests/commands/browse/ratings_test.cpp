/*
 * Sets, reads and imports photo ratings and colour labels, and checks that the photo_ratings table
 * and the metadata in the files agree. The set commands write to both sides, with a raw file's
 * values going to its sidecar, and the import carries values from the files back into the table.
 * Tests that need just the table use paths without a file; those that touch files are skipped when
 * ExifTool is not installed. The private runtime folder is set up during static initialisation,
 * before any test runs. The text rules of the import are also tested as plain functions.
 */
#include "commands/browse/ratings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "support/photo_fixtures.h"
#include "support/test_db.h"

namespace quillmar::processing {

using namespace quillmar::commands;
namespace {

namespace fs = std::filesystem;
using testing::write_test_photo;

// The generated ExifTool configuration lives in the per-user runtime folder; other programs of
// the same user may rewrite it, so this program gets a folder of its own before first use.
const fs::path kRuntimeDir = [] {
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char tmpl[] = "/tmp/quillmar-ratings-test-XXXXXX";
  // The path copies the text, as the array is gone once the lambda returns.
  fs::path dir = ::mkdtemp(tmpl);
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  return dir;
}();
// The object is defined after kRuntimeDir and so is destroyed before it, while the path is still
// valid. The error code form of remove_all keeps a failed removal from throwing out of the
// destructor.
struct RemoveRuntimeDir {
  ~RemoveRuntimeDir() {
    std::error_code ec;
    fs::remove_all(kRuntimeDir, ec);
  }
} remove_runtime_dir;

struct RatingsTest : ::testing::Test {
  // Must stay above app, which is made from it.
  testing::TestDb db;
  AppHandle app = db.app();
  // Picks the command function by name. Any name other than the three tested for runs the import.
  Result<Json> call(std::string name, Json args) {
    commands::CommandContext ctx(name, std::move(args), app);
    if (name == "ratings_get_batch") return commands::cmd_ratings_get_batch(ctx);
    if (name == "ratings_set_rating_batch") return commands::cmd_ratings_set_rating_batch(ctx);
    if (name == "ratings_set_color_batch") return commands::cmd_ratings_set_color_batch(ctx);
    return commands::cmd_ratings_import_from_xmp(ctx);
  }
  // For calls that should succeed: a failure is recorded with its whole error chain, and the
  // caller gets a null Json.
  Json ok(std::string name, Json args) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error().chain();
    return r ? *r : Json();
  }
  // The row of one path as "rating/label", or "none".
  std::string row(const std::string& path) {
    // Reads through the command and not the table, so the checks see what a caller would see. A
    // path without a row is missing from the answer.
    Json rows = ok("ratings_get_batch", {{"paths", {path}}});
    if (rows.empty()) return "none";
    const Json& r = rows[0];
    return std::to_string(r["rating"].get<int>()) + "/" +
           (r["color_label"].is_null() ? "-" : r["color_label"].get<std::string>());
  }
};

TEST_F(RatingsTest, SetAndClearTransitionsKeepOrDropTheRow) {
  const std::string p = "/photos/a.jpg";  // no file: only the database side here
  struct Step {
    const char* command;
    Json value;
    std::string want;
  };
  // Each step starts from the row the step before it left. A row exists as long as the rating is
  // not 0 or a label is set: clearing the colour of 3/red keeps 3/-, and rating 0 then drops the
  // row. Ratings such as -2 and 9 are stored as given.
  for (const auto& s : std::vector<Step>{{"ratings_set_rating_batch", 0, "none"},
                                         {"ratings_set_color_batch", "red", "0/red"},
                                         {"ratings_set_rating_batch", 3, "3/red"},
                                         {"ratings_set_color_batch", nullptr, "3/-"},
                                         {"ratings_set_rating_batch", 0, "none"},
                                         {"ratings_set_rating_batch", -2, "-2/-"},
                                         {"ratings_set_color_batch", "Red", "-2/Red"},
                                         {"ratings_set_rating_batch", 0, "0/Red"},
                                         {"ratings_set_color_batch", nullptr, "none"},
                                         {"ratings_set_rating_batch", 9, "9/-"}}) {
    Json args{{"paths", {p}}};
    // The two commands take their value under different argument names.
    args[std::string(s.command) == "ratings_set_rating_batch" ? "rating" : "colorLabel"] = s.value;
    ok(s.command, args);
    EXPECT_EQ(row(p), s.want) << s.command << " " << s.value.dump();
  }
  EXPECT_EQ(row("/photos/A.jpg"), "none");  // another key
  EXPECT_TRUE(ok("ratings_get_batch", {{"paths", Json::array()}}).empty());
  // Numbers written as floats are refused even when whole, and so is text. 4294967296 is 2 to the
  // power 32, which would turn into 0 if it were cut to 32 bits.
  for (Json bad : {Json(3.0), Json(2147483648.0), Json("3"), Json(4294967296LL)}) {
    auto r = call("ratings_set_rating_batch", {{"paths", {p}}, {"rating", bad}});
    ASSERT_FALSE(r) << bad.dump();
    EXPECT_EQ(r.error().outermost().rfind(
                  "invalid args `rating` for command `ratings_set_rating_batch`", 0),
              0u);
  }
  // Absent colorLabel clears too.
  ok("ratings_set_color_batch", {{"paths", {p}}});
  // The rating is still 9, so the refused calls above changed nothing either.
  EXPECT_EQ(row(p), "9/-");
}

TEST_F(RatingsTest, LoadsInChunksOf500) {
  std::vector<std::string> paths;
  for (int i = 0; i < 1100; ++i) paths.push_back("/p/" + std::to_string(i) + ".jpg");
  // With chunks of 500, indexes 499 and 500 lie on both sides of the first border, and 1099 is the
  // last entry of the third chunk, which holds just 100 paths.
  std::vector<std::string> rated{paths[0], paths[499], paths[500], paths[1099]};
  ok("ratings_set_rating_batch", {{"paths", rated}, {"rating", 2}});
  auto w = db.pool().writer();
  auto rows = store::load_photo_ratings(*w, paths);
  ASSERT_TRUE(rows);
  // A set, because the order of the rows is not part of this test.
  std::set<std::string> found;
  for (auto& r : *rows) found.insert(r.file_path);
  EXPECT_EQ(found, std::set<std::string>(rated.begin(), rated.end()));
  // A rating that is not an integer fails the read, in any chunk, instead of reading as 0.
  for (const char* bad : {"'high'", "2.5"}) {
    // The bad value is spliced in as an SQL literal so that it can be text or a fraction; the path
    // is bound as usual. Index 1099 puts it in the last chunk, after two chunks that read well.
    ASSERT_TRUE(w->exec_params(
        std::string("UPDATE photo_ratings SET rating = ") + bad + " WHERE file_path = ?1",
        paths[1099]));
    auto refused = store::load_photo_ratings(*w, paths);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().outermost().rfind("Invalid column type", 0), 0u)
        << refused.error().outermost();
  }
}

TEST_F(RatingsTest, FilesCarryTheValuesAndASecondChangeLandsToo) {
  if (!testing::have_exiftool()) GTEST_SKIP() << "no exiftool";
  const fs::path jpeg = db.dir() / "a.jpg";
  const fs::path raw = db.dir() / "b.dng";  // written via its sidecar
  write_test_photo(jpeg, 32, 24);
  testing::write_camera_raw(raw);
  // Kept to show at the end that the writes left the raw file byte for byte the same.
  const std::string raw_bytes = testing::read_file(raw);
  const fs::path sidecar = db.dir() / "b.xmp";
  const std::vector<std::string> both{jpeg.string(), raw.string()};

  // Two separate commands on the same files: the colour written second must not disturb the rating
  // written first.
  ok("ratings_set_rating_batch", {{"paths", both}, {"rating", 4}});
  ok("ratings_set_color_batch", {{"paths", both}, {"colorLabel", "blue"}});
  for (const fs::path& f : {jpeg, sidecar}) {
    EXPECT_EQ(testing::exiftool_read(f, "XMP-xmp:Rating"), "4") << f;
    EXPECT_EQ(testing::exiftool_read(f, "XMP:ColorClass"), "7") << f;
    EXPECT_EQ(testing::exiftool_read(f, "XMP-xmp:Label"), "Blue") << f;
  }
  // The new sidecar carries the raw file's own capture time; later writes keep it.
  EXPECT_EQ(testing::exiftool_read(sidecar, "XMP-exif:DateTimeOriginal"),
            testing::kCameraCaptureTime);
  // The second round has to replace the values, so 4 becomes 9 and class 7 becomes class 8, in the
  // photo and in the sidecar that now exists.
  ok("ratings_set_rating_batch", {{"paths", both}, {"rating", 9}});
  ok("ratings_set_color_batch", {{"paths", both}, {"colorLabel", "trash"}});
  for (const fs::path& f : {jpeg, sidecar}) {
    EXPECT_EQ(testing::exiftool_read(f, "XMP-xmp:Rating"), "9") << f;
    EXPECT_EQ(testing::exiftool_read(f, "XMP:ColorClass"), "8") << f;
    EXPECT_EQ(testing::exiftool_read(f, "XMP-xmp:Label"), "Trash") << f;
  }
  // Outside the table: stored, both colour tags removed; 0 removes the rating tag.
  ok("ratings_set_color_batch", {{"paths", both}, {"colorLabel", "Red"}});
  ok("ratings_set_rating_batch", {{"paths", both}, {"rating", 0}});
  for (const fs::path& f : {jpeg, sidecar}) {
    // An absent tag reads as empty text.
    EXPECT_EQ(testing::exiftool_read(f, "XMP-xmp:Rating"), "") << f;
    EXPECT_EQ(testing::exiftool_read(f, "XMP:ColorClass"), "") << f;
    EXPECT_EQ(testing::exiftool_read(f, "XMP-xmp:Label"), "") << f;
  }
  // The database keeps the label although the file has no tag for it.
  EXPECT_EQ(row(jpeg.string()), "0/Red");
  EXPECT_EQ(testing::exiftool_read(sidecar, "XMP-exif:DateTimeOriginal"),
            testing::kCameraCaptureTime);
  EXPECT_EQ(testing::read_file(raw), raw_bytes);  // the raw file itself is never written
  // A file the writer refuses is still rated in the database.
  ok("ratings_set_rating_batch", {{"paths", {(db.dir() / "notes.txt").string()}}, {"rating", 2}});
  EXPECT_EQ(row((db.dir() / "notes.txt").string()), "2/-");
}

// Six threads rate the same photo at once. Which of them ends last is not fixed, so the test
// compares file and database with each other and not with a certain number.
TEST_F(RatingsTest, ConcurrentChangesLeaveTheFileWithTheDatabaseValue) {
  if (!testing::have_exiftool()) GTEST_SKIP() << "no exiftool";
  const fs::path jpeg = db.dir() / "c.jpg";
  write_test_photo(jpeg, 32, 24);
  std::vector<std::thread> threads;
  for (int rating = 1; rating <= 6; ++rating)
    threads.emplace_back([&, rating] {
      // rating is captured by value because the loop variable changes while the threads run; the
      // photo path outlives them and is used by reference.
      ok("ratings_set_rating_batch", {{"paths", {jpeg.string()}}, {"rating", rating}});
    });
  // All writes must be finished before either side is read.
  for (auto& t : threads) t.join();
  const std::string stored = row(jpeg.string());
  // No colour was set, so the stored row ends in a dash and the file's rating is given the same
  // ending.
  EXPECT_EQ(testing::exiftool_read(jpeg, "XMP-xmp:Rating") + "/-", stored);
}

TEST(RatingsImportParse, RatingTextRoundsAndHoldsToTheRatingRange) {
  // Halves round up, so 2.5 gives 3, and results are held between 0 and 9: 12 and infinity give 9,
  // -1 gives 0. Blanks around the number, a plus sign and an exponent are accepted. Hex, NaN,
  // empty text and text after the number give 0.
  for (auto [text, want] :
       std::vector<std::pair<std::optional<std::string>, int>>{{std::nullopt, 0},
                                                               {"4.5", 5},
                                                               {"2.4", 2},
                                                               {"2.5", 3},
                                                               {"7", 7},
                                                               {"12", 9},
                                                               {"-1", 0},
                                                               {" 3 ", 3},
                                                               {"three", 0},
                                                               {"infinity", 9},
                                                               {"-inf", 0},
                                                               {"NaN", 0},
                                                               {"+2", 2},
                                                               {"1e0", 1},
                                                               {"0x10", 0},
                                                               {"", 0},
                                                               {"4 stars", 0}})
    EXPECT_EQ(commands::rating_from_xmp(text), want) << (text ? *text : "<absent>");
}

TEST(RatingsImportParse, ColourClassBeatsTheLabelWord) {
  using O = std::optional<std::string>;
  struct Case {
    O cls, word, want;
  };
  // A class from the table decides, whatever the word says: 3 with Red gives orange. Values such
  // as 0, 9, 2.0, a lone plus or a number too large to hold fall back to the word. The word must
  // match a known label as a whole, in any case, and comes back in lower case; Winner and light
  // red give nothing.
  for (const auto& c : std::vector<Case>{{"3", "Red", "orange"},
                                         {"0", "Blue", "blue"},
                                         {"9", "Green", "green"},
                                         {"+2", std::nullopt, "red"},
                                         {" 8 ", std::nullopt, "trash"},
                                         {"+", "Cyan", "cyan"},
                                         {"2.0", "Cyan", "cyan"},
                                         {"99999999999999999999", "Blue", "blue"},
                                         {std::nullopt, " PURPLE ", "purple"},
                                         {std::nullopt, "Trash", "trash"},
                                         {std::nullopt, "Winner", std::nullopt},
                                         {std::nullopt, "light red", std::nullopt},
                                         {std::nullopt, std::nullopt, std::nullopt}})
    EXPECT_EQ(commands::label_from_xmp(c.cls, c.word), c.want)
        << (c.cls ? *c.cls : "-") << " " << (c.word ? *c.word : "-");
}

// The colour class the set command writes is found again by the import, in a photo and in a
// raw file's sidecar, whatever group name ExifTool gives it; the label word only stands in for
// files without the class.
TEST_F(RatingsTest, ImportReadsTheColourClassBack) {
  if (!testing::have_exiftool()) GTEST_SKIP() << "no exiftool";
  // One photo each: an optional colour set through the command, then tags written past the
  // command, then the row expected after the import in the form that row() returns.
  struct Case {
    const char* what;
    const char* name;
    std::optional<std::string> set_color;  // through ratings_set_color_batch
    std::vector<std::string> file_tags;    // then written straight into the file (or sidecar)
    std::string want;
  };
  const Case cases[] = {
      {"set command, label word removed", "a.jpg", "purple", {"-XMP-xmp:Label="}, "0/purple"},
      {"set command on a raw file, label removed from the sidecar",
       "b.dng",
       "orange",
       {"-XMP-xmp:Label="},
       "0/orange"},
      {"set command, label word changed: the class wins",
       "c.jpg",
       "green",
       {"-XMP-xmp:Label=Red"},
       "0/green"},
      {"a class written without our configuration",
       "d.jpg",
       std::nullopt,
       {"-XMP:ColorClass=2", "-XMP-xmp:Label=Green"},
       "0/red"},
      {"no class: the label word", "e.jpg", std::nullopt, {"-XMP-xmp:Label=Blue"}, "0/blue"},
  };
  std::vector<std::string> paths;
  for (const auto& c : cases) {
    const fs::path f = db.dir() / c.name;
    const bool raw = f.extension() == ".dng";
    // The raw case is TIFF data under a .dng name.
    write_test_photo(f, 16, 16, raw ? testing::PhotoFormat::Tiff : testing::PhotoFormat::Jpeg);
    // Comes before the direct write because, for the raw file, it is this command that creates the
    // sidecar edited next.
    if (c.set_color)
      ok("ratings_set_color_batch", {{"paths", {f.string()}}, {"colorLabel", *c.set_color}});
    testing::exiftool_write(raw ? fs::path(f).replace_extension(".xmp") : f, c.file_tags);
    paths.push_back(f.string());
  }
  {
    // Empties the table so that the rows checked below can come only from the files. The block
    // ends the use of the writer before the import runs.
    auto w = db.pool().writer();
    ASSERT_TRUE(w->exec("DELETE FROM photo_ratings"));
  }
  ok("ratings_import_from_xmp", {{"paths", paths}});
  // paths was filled in the order of cases, so one index serves both.
  for (size_t i = 0; i < paths.size(); ++i)
    EXPECT_EQ(row(paths[i]), cases[i].want) << cases[i].what;
}

TEST_F(RatingsTest, ImportFollowsTheFilesAndKeepsSevenStars) {
  if (!testing::have_exiftool()) GTEST_SKIP() << "no exiftool";
  const fs::path a = db.dir() / "a.jpg", b = db.dir() / "b.jpg", c = db.dir() / "c.jpg";
  const fs::path raw = db.dir() / "r.CR2";
  for (auto& f : {a, b, c}) write_test_photo(f, 16, 16);
  // Holds no metadata of its own, so a rating found for it must come from the sidecar.
  testing::write_file(raw, "not really a raw file");
  testing::exiftool_write(a, {"-XMP-xmp:Rating=2"});
  testing::exiftool_write(b, {"-XMP-xmp:Rating=4.5", "-XMP-xmp:Label=Green"});
  // The raw file's values live in its sidecar.
  write_test_photo(db.dir() / "blank.jpg", 8, 8);
  // With -o ExifTool writes a new file, here r.xmp, and leaves blank.jpg alone. The paths are
  // quoted for the shell, and a result of 0 means the command succeeded.
  ASSERT_EQ(std::system(("exiftool -q -XMP-xmp:Rating=1 -o '" + (db.dir() / "r.xmp").string() +
                         "' '" + (db.dir() / "blank.jpg").string() + "' >/dev/null 2>&1")
                            .c_str()),
            0);
  {
    // Gives a.jpg a label that its file does not carry, so the import has something to clear.
    auto w = db.pool().writer();
    ASSERT_TRUE(w->exec_params(
        "INSERT INTO photo_ratings (file_path, rating, color_label) VALUES (?1, 0, 'red')",
        a.string()));
  }
  // Goes through the commands, so the values reach the file as well as the table.
  ok("ratings_set_color_batch", {{"paths", {c.string()}}, {"colorLabel", "red"}});
  ok("ratings_set_rating_batch", {{"paths", {c.string()}}, {"rating", 7}});
  // c now carries 7 stars and red in its file; a carries rating 2 and no label.
  Json rows = ok("ratings_import_from_xmp",
                 {{"paths", {a.string(), b.string(), c.string(), raw.string(), a.string()}}});
  EXPECT_EQ(rows.size(), 4u);  // one row for a, listed twice
  // The old red is gone: the import replaces the whole row and does not merge it with what was
  // stored.
  EXPECT_EQ(row(a.string()), "2/-");
  // 4.5 rounds up to 5, and the label word is stored in lower case.
  EXPECT_EQ(row(b.string()), "5/green");
  EXPECT_EQ(row(c.string()), "7/red");
  EXPECT_EQ(row(raw.string()), "1/-");
  // A file without any of the tags loses its row.
  const fs::path d = db.dir() / "d.jpg";
  write_test_photo(d, 16, 16);
  {
    // The row is put in directly, so the file stays without tags while the table says 3 and red.
    auto w = db.pool().writer();
    ASSERT_TRUE(w->exec_params(
        "INSERT INTO photo_ratings (file_path, rating, color_label) VALUES (?1, 3, 'red')",
        d.string()));
  }
  // The answer holds the rows that remain after the import, so it is empty here, as it is for an
  // empty list of paths.
  EXPECT_TRUE(ok("ratings_import_from_xmp", {{"paths", {d.string()}}}).empty());
  EXPECT_TRUE(ok("ratings_import_from_xmp", {{"paths", Json::array()}}).empty());
}

}  // namespace
}  // namespace quillmar::processing
