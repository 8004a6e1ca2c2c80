/*
 * Tests how person names stored in photos are read and matched to the subjects of a job. A table
 * test covers picking the first name from an ExifTool value. The fixture then seeds subjects and
 * five photos whose names each probe one matching rule, and ingesting the job must store one row
 * per distinct name and photo, resolved or not. The last test reads first names straight from file
 * paths, with no job involved.
 */
#include "commands/metadata/iptc_persons.h"

#include <gtest/gtest.h>

#include "support/catalog_fixture.h"
#include "support/photo_fixtures.h"

namespace quillmar::processing {

using namespace quillmar::commands;
namespace {

namespace fs = std::filesystem;

TEST(ExiftoolFirstText, StringsArraysAndOthers) {
  // A string is cut at its first comma and trimmed. An array gives its first entry that is a
  // non-blank string, trimmed but not cut, so "A, B" stays whole there.
  struct Case {
    Json value;
    std::optional<std::string> want;
  } cases[] = {
      {" Ann Lee , Bob", "Ann Lee"},
      {"  , Bob", ""},  // only blanks before the first comma: empty, not none
      {" \t ", std::nullopt},
      {Json::array({"  ", 3, " Cara ", "Dan"}), "Cara"},
      {Json::array({1, 2}), std::nullopt},
      {Json::array({"A, B"}), "A, B"},
      {42, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(commands::exiftool_first_text(c.value), c.want) << c.value.dump();
}

class IptcPersonsTest : public testing::CatalogFixture {
 protected:
  void SetUp() override {
    if (!testing::have_exiftool()) GTEST_SKIP() << "exiftool not installed";
    // Two subjects are called Ann Lee, and only S2 is assigned to the job, so choosing the lowest
    // id would give the wrong one. 'cara', 'Dan ' and Eve of the other organization are near
    // misses for the names in p2.jpg.
    exec(R"(
      INSERT INTO organizations (id, name) VALUES (1, 'League'), (2, 'Other');
      INSERT INTO jobs (id, external_id, name, organization_id) VALUES (7, 'J7', 'Day', 1);
      INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES
        (1, 'S1', 'Ann Lee', 1), (2, 'S2', 'Ann Lee', 1), (3, 'S3', 'Bob', 1),
        (4, 'S4', 'cara', 1), (5, 'S5', 'Dan ', 1), (6, 'S6', 'Eve', 2), (7, 'S7', 'Fay', 1);
      INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (7, 2, 'a'), (7, 7, 'f');
    )");
    const fs::path shots = dir() / "shots";
    for (int i = 1; i <= 5; ++i)
      testing::write_test_photo(shots / ("p" + std::to_string(i) + ".jpg"), 32, 24);
    // p3.jpg gets no names at all, and p4.jpg carries its name in PersonInImageName instead of
    // PersonInImage.
    testing::exiftool_write_each({
        {shots / "p1.jpg",
         {"-XMP-iptcExt:PersonInImage=Ann Lee", "-XMP-iptcExt:PersonInImage=Bob",
          "-XMP-iptcExt:PersonInImage=Ann Lee"}},
        {shots / "p2.jpg",
         {"-XMP-iptcExt:PersonInImage=Eve", "-XMP-iptcExt:PersonInImage=Cara",
          "-XMP-iptcExt:PersonInImage=Dan"}},
        {shots / "p4.jpg", {"-XMP-iptcExt:PersonInImageName=Fay"}},
        {shots / "p5.jpg", {"-XMP-iptcExt:PersonInImage= , Bob"}},
    });
    // Only the first four photos join the job; p5.jpg serves the direct read by path.
    for (int i = 1; i <= 4; ++i)
      exec("INSERT INTO job_photos (id, job_id, file_path) VALUES (" + std::to_string(i) +
           ", 7, '" + (shots / ("p" + std::to_string(i) + ".jpg")).string() + "')");
    shots_ = shots;
  }
  Json ingest() {
    auto r = call(commands::cmd_processing_ingest_iptc_persons, "processing_ingest_iptc_persons",
                  {{"jobId", 7}});
    EXPECT_TRUE(r) << r.error().outermost();
    return r ? *r : Json();
  }
  // Returns the names in the order the command lists them, so callers check the sorting too.
  std::vector<std::string> names(int photo) {
    auto r = call(commands::cmd_processing_photo_iptc_persons, "processing_photo_iptc_persons",
                  {{"photoId", photo}});
    std::vector<std::string> out;
    for (auto& row : *r) out.push_back(row["iptc_name"]);
    return out;
  }
  fs::path shots_;
};

TEST_F(IptcPersonsTest, NamesResolveAssignedFirstAndExactly) {
  // The totals count names as written, repeats included: 3 in p1, 3 in p2 and 1 in p4 make 7. Both
  // mentions of Ann Lee, Bob and Fay resolve, which gives 4; Eve, Cara and Dan do not.
  EXPECT_EQ(ingest().dump(), R"({"job_id":7,"photos_scanned":4,"names_extracted":7,)"
                             R"("names_resolved":4,"names_unresolved":3})");
  auto rows = call(commands::cmd_processing_photo_iptc_persons, "processing_photo_iptc_persons",
                   {{"photoId", 1}});
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);  // "Ann Lee" twice leaves one row
  // Collected one by one to pin the order of the keys as well as their names.
  std::vector<std::string> keys;
  for (auto& [k, v] : (*rows)[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "photo_id", "iptc_name", "resolved_subject_id",
                                            "resolved_display_name", "resolved_external_id",
                                            "created_at"}));
  EXPECT_EQ((*rows)[0]["iptc_name"], "Ann Lee");
  EXPECT_EQ((*rows)[0]["resolved_subject_id"], 2);  // the assigned namesake
  EXPECT_EQ((*rows)[0]["resolved_external_id"], "S2");
  EXPECT_EQ((*rows)[1]["resolved_subject_id"], 3);

  // Letter case, trailing blanks of a display name and another organization never match;
  // the listing is in case-insensitive order.
  EXPECT_EQ(names(2), (std::vector<std::string>{"Cara", "Dan", "Eve"}));
  // An unresolved name is still stored, with a null subject.
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_iptc_persons WHERE photo_id = 2 AND "
                  "resolved_subject_id IS NULL"),
            3);
  EXPECT_EQ(count("SELECT resolved_subject_id FROM photo_iptc_persons WHERE photo_id = 4"), 7);
  EXPECT_TRUE(names(3).empty());

  // Photos with names are never read again; the one without is.
  EXPECT_EQ(ingest().dump(), R"({"job_id":7,"photos_scanned":1,"names_extracted":0,)"
                             R"("names_resolved":0,"names_unresolved":0})");
  // Any stored name marks a photo as read, even one that did not come from the file, so now
  // nothing is left to scan.
  exec("INSERT INTO photo_iptc_persons (photo_id, iptc_name) VALUES (3, 'x')");
  EXPECT_EQ(ingest()["photos_scanned"], 0);
}

TEST_F(IptcPersonsTest, ReadPersonInImageFirstNames) {
  const std::string missing = (shots_ / "gone.jpg").string();
  auto r = call(commands::cmd_processing_read_person_in_image, "processing_read_person_in_image",
                {{"filePaths",
                  {(shots_ / "p1.jpg").string(), (shots_ / "p3.jpg").string(),
                   (shots_ / "p4.jpg").string(), (shots_ / "p5.jpg").string(), missing}}});
  ASSERT_TRUE(r) << r.error().outermost();
  std::vector<Json> got;
  for (auto& e : *r) got.push_back(e["person_in_image"]);
  // One entry per path, in the order given. A photo without names and a missing file both give
  // null, while the value " , Bob" gives an empty string.
  EXPECT_EQ(Json(got).dump(), R"(["Ann Lee",null,"Fay","",null])");
  EXPECT_EQ((*r)[4]["file_path"], missing);
  auto none = call(cmd_processing_read_person_in_image, "processing_read_person_in_image",
                   {{"filePaths", Json::array()}});
  EXPECT_EQ(*none, Json::array());
}

}  // namespace
}  // namespace quillmar::processing
