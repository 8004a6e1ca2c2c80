// Job photos, their status counts and hand tagging, on rows written straight into a real
// migrated database.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/review/job_photo_list.h"
#include "commands/review/photo_subjects.h"
#include "support/catalog_fixture.h"

namespace quillmar::processing {

using namespace quillmar::commands;
namespace {

class PhotosTest : public testing::CatalogFixture {
 protected:
  // Job 1: photos 1-4; photo 1 carries an automatic tag of subject 3. Job 2: photo 5.
  void SetUp() override {
    // Photos 1 and 2 differ only in the case of their file names, and photo 4 has an upper-case
    // status. These rows exercise the sort order and the status counts, while photos 2 and 3 carry
    // a stamp and an error message that tagging is expected to clear.
    exec(R"SQL(
INSERT INTO organizations (id, name) VALUES (1, 'North');
INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES
  (3, 'P-3', 'Bravo', 1), (7, 'P-7', 'alpha', 1), (8, 'P-8', 'charlie', 1);
INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'J1', 'one', 1), (2, 'J2', 'two', 1);
INSERT INTO job_photos (id, job_id, file_path, status, stamped_values, error_message, processed_at) VALUES
  (1, 1, '/s/b.jpg', 'pending', NULL, NULL, NULL),
  (2, 1, '/s/B.jpg', 'embedded', '{"Keywords":"x"}', NULL, '2026-01-01 00:00:00'),
  (3, 1, '/s/a.jpg', 'error', NULL, 'boom', NULL),
  (4, 1, '/s/c.jpg', 'MATCHED', NULL, NULL, NULL),
  (5, 2, '/t/a.jpg', 'pending', NULL, NULL, NULL);
INSERT INTO photo_subjects (photo_id, subject_id, confidence, source) VALUES (1, 3, 0.9, 'auto_approved');
)SQL");
  }
  // Runs a command that has to succeed. On failure the test is marked failed with the error chain,
  // and a null value is returned.
  Json ok(CommandBody body, const std::string& name, Json args) {
    auto r = call(body, name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().chain());
    return r ? *r : Json();
  }
  // The counterpart of ok(): the command has to fail, and its whole error chain is returned for
  // comparison.
  std::string err(CommandBody body, const std::string& name, Json args) {
    auto r = call(body, name, std::move(args));
    EXPECT_FALSE(r) << name << " answered " << (r ? r->dump() : "");
    return r ? "" : r.error().chain();
  }
  // "photo:subject/source/confidence ..." of every tag, and "photo=status" of every photo.
  std::string tags() {
    // A missing confidence is written as '-', because joining NULL with || gives NULL and
    // group_concat would then drop the whole tag. The outer IFNULL turns the NULL for an empty
    // table into empty text. Ordering by id within a photo shows the order in which its tags were
    // inserted.
    auto w = pool().writer();
    return *w->query_one(
        "SELECT IFNULL(group_concat(t, ' '), '') FROM (SELECT photo_id || ':' || subject_id || "
        "'/' || source || '/' || IFNULL(confidence, '-') AS t FROM photo_subjects ORDER BY "
        "photo_id, id)",
        [](db::Statement& s) { return s.text(0); });
  }
  std::string statuses() {
    // The error message and the stamp appear only when set: '/' joined with NULL is NULL, and
    // IFNULL makes that empty. Photo 3 therefore reads 3=error/boom at the start and 3=matched
    // once its message is cleared.
    auto w = pool().writer();
    return *w->query_one(
        "SELECT group_concat(t, ' ') FROM (SELECT id || '=' || status || IFNULL('/' || "
        "error_message, '') || IFNULL('/' || stamped_values, '') AS t FROM job_photos ORDER BY id)",
        [](db::Statement& s) { return s.text(0); });
  }
};

TEST_F(PhotosTest, ListAndCounts) {
  Json photos = ok(commands::cmd_processing_list_photos, "processing_list_photos", {{"jobId", 1}});
  std::vector<std::string> paths;
  for (const auto& p : photos) paths.push_back(p["file_path"].get<std::string>());
  // The order is by bytes, so the capital B comes before the small a.
  EXPECT_EQ(paths, (std::vector<std::string>{"/s/B.jpg", "/s/a.jpg", "/s/b.jpg", "/s/c.jpg"}));
  EXPECT_EQ(
      photos[2].dump(),
      R"({"id":1,"job_id":1,"file_path":"/s/b.jpg","file_hash":null,"detected_subject_id":null,)"
      R"("match_confidence":null,"stamped_values":null,"status":"pending","error_message":null,)"
      R"("processed_at":null,"ocr_miss_visible_jersey":false,"excluded_from_calibration":false})");
  EXPECT_EQ(photos[0]["stamped_values"], R"({"Keywords":"x"})") << "the JSON text stays a string";

  // Photo 3 is second in the list. Its flag of 2 must read as true, since any such nonzero value
  // is not kept as a number, and its confidence of 1 must come back as a floating-point number.
  exec("UPDATE job_photos SET ocr_miss_visible_jersey = 2, match_confidence = 1 WHERE id = 3");
  Json again = ok(cmd_processing_list_photos, "processing_list_photos", {{"jobId", 1}});
  EXPECT_EQ(again[1]["ocr_miss_visible_jersey"], true);
  EXPECT_TRUE(again[1]["match_confidence"].is_number_float());
  EXPECT_TRUE(ok(cmd_processing_list_photos, "processing_list_photos", {{"jobId", 9}}).empty());

  // The upper-case status counts in the total only.
  EXPECT_EQ(
      ok(commands::cmd_processing_status_counts, "processing_status_counts", {{"jobId", 1}}).dump(),
      R"({"total":4,"pending":1,"matched":0,"embedded":1,"unmatched":0,"error":1,"skipped":0})");
  EXPECT_EQ(
      ok(commands::cmd_processing_status_counts, "processing_status_counts", {{"jobId", 9}}).dump(),
      R"({"total":0,"pending":0,"matched":0,"embedded":0,"unmatched":0,"error":0,"skipped":0})");

  // A stored value of the wrong class fails the whole list.
  struct Bad {
    const char* set;
    const char* undo;
    const char* error;
  };
  // The index in each message is the column's position counted from zero, the same as the key's
  // position in the dump above: stamped_values is 6 and excluded_from_calibration is 11. Changing
  // the column order changes these texts.
  std::vector<Bad> bad = {
      {"UPDATE job_photos SET stamped_values = x'00' WHERE id = 4",
       "UPDATE job_photos SET stamped_values = NULL WHERE id = 4",
       "Invalid column type Blob at index: 6, name: stamped_values"},
      {"UPDATE job_photos SET excluded_from_calibration = 0.5 WHERE id = 3",
       "UPDATE job_photos SET excluded_from_calibration = 0 WHERE id = 3",
       "Invalid column type Real at index: 11, name: excluded_from_calibration"},
  };
  for (const auto& c : bad) {
    exec(c.set);
    EXPECT_EQ(err(cmd_processing_list_photos, "processing_list_photos", {{"jobId", 1}}), c.error);
    // Restores the row, so that the next case meets only its own bad value.
    exec(c.undo);
  }
}

TEST_F(PhotosTest, SettingSubjectsReplacesTagsAndSetsTheStatus) {
  auto set = [&](int64_t photo, Json subjects) {
    return call(commands::cmd_processing_set_photo_subjects, "processing_set_photo_subjects",
                {{"photoId", photo}, {"subjectIds", subjects}});
  };
  // The new list replaces the automatic tag of subject 3 with a manual one that has no confidence.
  // Tags are inserted in the order given, 7 before 3.
  ASSERT_TRUE(set(1, {7, 3}));
  EXPECT_EQ(tags(), "1:7/manual/- 1:3/manual/-");
  ASSERT_TRUE(set(2, {8}));  // an embedded photo is matched again, its stamp cleared
  EXPECT_EQ(statuses(), "1=matched 2=matched 3=error/boom 4=MATCHED 5=pending");

  struct Refusal {
    Json subjects;
    std::string error;
  };
  // Each list begins with the valid subject 7. In the first two cases the failure comes from a
  // database constraint, so the old tags can only survive if the whole replacement is undone. The
  // last two are refused for the type of one element.
  std::vector<Refusal> refusals = {
      {{7, 7}, "UNIQUE constraint failed: photo_subjects.photo_id, photo_subjects.subject_id"},
      {{7, 99}, "FOREIGN KEY constraint failed"},
      {{7, 1.5},
       "invalid args `subjectIds` for command `processing_set_photo_subjects`: invalid type: "
       "floating point `1.5`, expected i64"},
      {{7, nullptr},
       "invalid args `subjectIds` for command `processing_set_photo_subjects`: invalid type: "
       "null, expected i64"},
  };
  for (const auto& r : refusals) {
    auto got = set(1, r.subjects);
    ASSERT_FALSE(got) << r.subjects.dump();
    EXPECT_EQ(got.error().chain(), r.error);
    EXPECT_EQ(tags(), "1:7/manual/- 1:3/manual/- 2:8/manual/-") << r.subjects.dump();
  }
  EXPECT_FALSE(set(99, {7})) << "a non-empty list for a missing photo";
  EXPECT_TRUE(set(99, Json::array())) << "an empty list for a missing photo changes nothing";

  // Removing the last tag sets the photo back to pending, not to the status it had before tagging.
  ASSERT_TRUE(set(1, Json::array()));
  EXPECT_EQ(tags(), "2:8/manual/-");
  EXPECT_EQ(statuses(), "1=pending 2=matched 3=error/boom 4=MATCHED 5=pending");
  auto w = pool().writer();
  // The refused calls must not leave a transaction open on the writer connection.
  EXPECT_TRUE(w->autocommit());
}

TEST_F(PhotosTest, BulkStopsAtTheFirstFailure) {
  auto bulk = [&](Json photos, Json subjects) {
    return call(commands::cmd_processing_set_photo_subjects_bulk,
                "processing_set_photo_subjects_bulk",
                {{"photoIds", photos}, {"subjectIds", subjects}});
  };
  ASSERT_TRUE(bulk(Json::array(), {7}));
  EXPECT_EQ(tags(), "1:3/auto_approved/0.9");
  // Each photo is saved on its own: 2 and 3 keep their new tags although 99 fails, and 5 is never
  // reached, so it stays pending. The success of 3 also clears its error message.
  auto failed = bulk({2, 3, 99, 5}, {8, 7});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().chain(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(tags(), "1:3/auto_approved/0.9 2:8/manual/- 2:7/manual/- 3:8/manual/- 3:7/manual/-");
  EXPECT_EQ(statuses(), "1=pending 2=matched 3=matched 4=MATCHED 5=pending");
  // An empty subject list clears the tags of every listed photo and returns each to pending.
  ASSERT_TRUE(bulk({2, 3}, Json::array()));
  EXPECT_EQ(statuses(), "1=pending 2=pending 3=pending 4=MATCHED 5=pending");

  // The list of a photo: NOCASE order of the names.
  ASSERT_TRUE(bulk({4}, {8, 3, 7}));
  Json list = ok(commands::cmd_processing_list_photo_subjects, "processing_list_photo_subjects",
                 {{"photoId", 4}});
  std::vector<std::string> names;
  for (const auto& e : list) names.push_back(e["subject_display_name"].get<std::string>());
  // A comparison by bytes would put Bravo before alpha, because capitals sort first.
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Bravo", "charlie"}));
  // The tag's id is taken from the answer itself, since it depends on how many rows were inserted
  // before; the other fields are fixed.
  EXPECT_EQ(list[0].dump(),
            R"({"id":)" + std::to_string(list[0]["id"].get<int64_t>()) +
                R"(,"photo_id":4,"subject_id":7,"confidence":null,"source":"manual",)"
                R"("subject_external_id":"P-7","subject_display_name":"alpha"})");
  // No bulk call above listed photo 1 successfully or otherwise, so its automatic tag still has
  // its confidence.
  Json autos =
      ok(cmd_processing_list_photo_subjects, "processing_list_photo_subjects", {{"photoId", 1}});
  EXPECT_DOUBLE_EQ(autos[0]["confidence"].get<double>(), 0.9);
  EXPECT_TRUE(
      ok(cmd_processing_list_photo_subjects, "processing_list_photo_subjects", {{"photoId", 99}})
          .empty());
}

}  // namespace
}  // namespace quillmar::processing
