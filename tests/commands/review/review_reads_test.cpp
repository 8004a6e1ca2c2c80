// The review queue, the faces of one photo and the subject archive, on one fixture of two jobs
// with detections of both engines and several sources, embedded person names and a deleted
// subject.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/review/photo_faces.h"
#include "commands/review/review_queue.h"
#include "support/catalog_fixture.h"

namespace quillmar::processing {

using namespace quillmar::commands;
namespace {

// Runs the review queue, the per-photo face list and the subject archive against one seeded
// catalog and checks rows, key order and refusals. SetUp fills the database before each test; the
// tests send JSON arguments through call, inherited from the catalog fixture, and compare the JSON
// that comes back. Helpers cut that down: queue goes through ok, which records a failed command,
// and ids reduces a list to its row ids so that order can be compared directly. Expected positions
// in the queue follow from the match confidences in the seed, so changing one of those shifts the
// indexes used by the tests.
class ReviewReadsTest : public testing::CatalogFixture {
 protected:
  // Job 1 (dated) photos 1 "/j1/b.jpg", 2 "/j1/B.jpg"; job 2 (undated) photo 3. Detections 1-6;
  // subject 3 is deleted after its detection 4 was matched.
  void SetUp() override {
    // Parents are inserted before the rows that point at them. The delete comes last so that
    // detection 4 first holds a real match and then loses it. Detection 2 carries the odd values
    // on purpose: integer box numbers, a flag stored as 2, and NULL quality and confidence.
    exec(R"SQL(
INSERT INTO organizations (id, name) VALUES (1, 'North');
INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES (1, 'P-1', 'Ann', 1), (2, 'P-2', 'Bob', 1), (3, 'P-3', 'Gone', 1);
INSERT INTO jobs (id, external_id, name, organization_id, shoot_date) VALUES (1, 'J1', 'Fall', 1, '2026-09-14'), (2, 'J2', 'Spring', 1, NULL);
INSERT INTO job_photos (id, job_id, file_path, status, processed_at) VALUES (1, 1, '/j1/b.jpg', 'matched', '2026-09-15 10:00:00'), (2, 1, '/j1/B.jpg', 'pending', NULL), (3, 2, '/j2/a.jpg', 'matched', NULL);
INSERT INTO face_detections (id, photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, quality, matched_subject_id, match_confidence, match_source, engine, ocr_miss_visible_jersey, excluded_from_calibration, ocr_number) VALUES
  (1, 1, 0.1, 0.2, 0.3, 0.4, x'00', 0.9, 1, 0.8, 'auto_approved', 'auraface', 0, 0, '12'),
  (2, 1, 0, 0, 1, 1, x'00', NULL, NULL, NULL, 'unmatched', 'auraface', 2, 1, NULL),
  (3, 2, 0.5, 0.5, 0.1, 0.1, x'00', 0.5, 2, 0.3, 'auto', 'auraface', 0, 0, NULL),
  (4, 2, 0.2, 0.2, 0.1, 0.1, x'00', 0.5, 3, 0.6, 'auto', 'aws', 0, 0, NULL),
  (5, 3, 0.2, 0.2, 0.1, 0.1, x'00', 0.5, 1, 0.4, 'confirmed', 'auraface', 0, 0, NULL),
  (6, 3, 0.2, 0.2, 0.1, 0.1, x'00', 0.5, 2, 0.7, 'auto', 'aws', 0, 0, NULL);
INSERT INTO photo_iptc_persons (photo_id, iptc_name) VALUES (1, 'Ann A'), (1, 'Bob B');
INSERT INTO photo_subjects (photo_id, subject_id, source) VALUES (1, 1, 'auto_approved'), (2, 1, 'manual'), (3, 1, 'manual'), (3, 2, 'manual');
DELETE FROM subjects WHERE id = 3;
)SQL");
  }
  // Uses EXPECT because a function that returns a value cannot use ASSERT. After a failure the
  // caller gets a null Json and the test goes on, so later checks on the result may fail as well.
  Json ok(CommandBody body, const std::string& name, Json args) {
    auto r = call(body, name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().chain());
    return r ? *r : Json();
  }
  // Keeps the order of the list, so comparing the result checks sorting as well as membership. The
  // key can be changed because archive rows carry photo_id instead of id.
  std::vector<int64_t> ids(const Json& list, const char* key = "id") {
    std::vector<int64_t> out;
    for (const auto& item : list) out.push_back(item[key].get<int64_t>());
    return out;
  }
  Json queue(Json args) {
    return ok(commands::cmd_processing_list_review_queue, "processing_list_review_queue",
              std::move(args));
  }
};

TEST_F(ReviewReadsTest, QueueFiltersTable) {
  struct Case {
    const char* what;
    Json args;
    std::vector<int64_t> want;
  };
  // The confidences are: detection 2 NULL, 3 at 0.3, 5 at 0.4, 4 at 0.6, 6 at 0.7, 1 at 0.8, which
  // gives 2, 3, 5, 4, 6, 1. Filters only remove ids from that sequence. Naming "auto" twice must
  // not list detection 3 twice, and "auto" must not match "auto_approved", which would bring in
  // detection 1.
  std::vector<Case> cases = {
      {"no filters: NULL confidence first, then ascending", Json::object(), {2, 3, 5, 4, 6, 1}},
      {"empty list and empty engine filter nothing",
       {{"sources", Json::array()}, {"engine", ""}, {"jobId", nullptr}},
       {2, 3, 5, 4, 6, 1}},
      {"one job", {{"jobId", 1}}, {2, 3, 4, 1}},
      {"job, engine and sources",
       {{"jobId", 1}, {"engine", "auraface"}, {"sources", {"auto", "unmatched", "auto"}}},
       {2, 3}},
      {"engine only", {{"engine", "aws"}}, {4, 6}},
      {"a hostile source matches nothing", {{"sources", {"x' OR 1=1 --"}}}, {}},
      {"an unknown job", {{"jobId", 99}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(queue(c.args)), c.want) << c.what;

  // One job, one engine and three sources make five bound values.
  auto q = commands::review_queue_query(1, "auraface", {"auto", "unmatched", "confirmed"});
  EXPECT_EQ(q.values().size(), 5u);
  EXPECT_EQ(q.sql().find("auraface"), std::string::npos) << "values never enter the text";
}

TEST_F(ReviewReadsTest, QueueItemsCarryTheirJoins) {
  // With no filters the positions are: 0 is detection 2, 1 is 3, 2 is 5, 3 is 4, 4 is 6 and 5 is
  // 1.
  Json all = queue(Json::object());
  const Json& first = all[5];  // detection 1
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  // The order is compared too, and it is not alphabetical, so the Json type has to keep keys in
  // the order they were added.
  EXPECT_EQ(keys,
            (std::vector<std::string>{
                "id", "photo_id", "photo_path", "bbox_x", "bbox_y", "bbox_w", "bbox_h", "quality",
                "matched_subject_id", "matched_subject_name", "matched_subject_external_id",
                "match_confidence", "match_source", "iptc_persons", "ocr_miss_visible_jersey",
                "excluded_from_calibration", "ocr_number"}));
  EXPECT_EQ(first["photo_path"], "/j1/b.jpg");
  EXPECT_EQ(first["matched_subject_name"], "Ann");
  EXPECT_EQ(first["ocr_number"], "12");
  // Both orders are accepted because the test does not rely on the order in which the names are
  // joined.
  EXPECT_TRUE(first["iptc_persons"] == "Ann A, Bob B" || first["iptc_persons"] == "Bob B, Ann A");
  EXPECT_EQ(all[0]["iptc_persons"], first["iptc_persons"]) << "every face of the photo";
  // Detection 2 stores 2 here, so any nonzero number has to read as true and not just 1.
  EXPECT_EQ(all[0]["ocr_miss_visible_jersey"], true);
  EXPECT_EQ(all[0]["excluded_from_calibration"], true);
  EXPECT_EQ(first["ocr_miss_visible_jersey"], false);
  EXPECT_TRUE(all[0]["bbox_w"].is_number_float()) << "a box stored as integers reads as numbers";
  // Detection 4's subject was deleted: all three subject keys are null.
  const Json& orphan = all[3];
  // Stops here if the order has changed, since the null checks below would otherwise look at
  // another detection.
  ASSERT_EQ(orphan["id"], 4);
  EXPECT_TRUE(orphan["matched_subject_id"].is_null());
  EXPECT_TRUE(orphan["matched_subject_name"].is_null());
  EXPECT_TRUE(orphan["matched_subject_external_id"].is_null());
  // Detection 3 is on photo 2, which has no person names: the value is null, not an empty string.
  EXPECT_TRUE(all[1]["iptc_persons"].is_null());

  // A stored value of the wrong kind fails the whole list.
  exec("UPDATE face_detections SET bbox_x = 'left' WHERE id = 5");
  auto bad = call(commands::cmd_processing_list_review_queue, "processing_list_review_queue",
                  Json::object());
  ASSERT_FALSE(bad);
  // The index counts from zero over the selected columns: id, photo_id, photo_path, bbox_x.
  // Detection 5 comes third in the queue, so two good rows before it do not turn into a partial
  // answer.
  EXPECT_EQ(bad.error().chain(), "Invalid column type Text at index: 3, name: bbox_x");
}

TEST_F(ReviewReadsTest, QueueRefusesBadArgumentsAndHugeSourceLists) {
  // The value 1.0 is a whole number but a JSON float, and it is refused rather than converted.
  auto bad = call(commands::cmd_processing_list_review_queue, "processing_list_review_queue",
                  {{"jobId", 1.0}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().chain(),
            "invalid args `jobId` for command `processing_list_review_queue`: invalid type: "
            "floating point `1.0`, expected i64");
  // One source more than the engine takes placeholders: its own refusal, no crash.
  int limit = 0;
  {
    // The inner block gives the writer back before the command runs, so the test holds no
    // connection while the command needs one.
    auto w = pool().writer();
    limit = w->max_parameters();
  }
  Json many = Json::array();
  // The loop includes limit itself, which makes limit + 1 sources. No job or engine is sent, so
  // the sources alone go over the limit.
  for (int i = 0; i <= limit; ++i) many.push_back("s" + std::to_string(i));
  auto huge =
      call(cmd_processing_list_review_queue, "processing_list_review_queue", {{"sources", many}});
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().chain(), "too many SQL variables");
}

TEST_F(ReviewReadsTest, FacesOfAPhotoAndTheSubjectArchive) {
  Json faces = ok(commands::cmd_processing_list_face_detections, "processing_list_face_detections",
                  {{"photoId", 1}});
  EXPECT_EQ(ids(faces), (std::vector<int64_t>{1, 2}));
  std::vector<std::string> keys;
  for (auto it = faces[0].begin(); it != faces[0].end(); ++it) keys.push_back(it.key());
  // This list is narrower than the queue: no photo path, subject name or OCR fields, but
  // created_at is present.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "photo_id", "bbox_x", "bbox_y", "bbox_w",
                                            "bbox_h", "quality", "matched_subject_id",
                                            "match_confidence", "match_source", "created_at"}));
  EXPECT_DOUBLE_EQ(faces[0]["bbox_h"].get<double>(), 0.4);
  EXPECT_TRUE(faces[1]["quality"].is_null());
  EXPECT_TRUE(faces[1]["match_confidence"].is_null());
  EXPECT_EQ(faces[1]["match_source"], "unmatched");
  // An unknown photo gives an empty list, not an error.
  EXPECT_TRUE(
      ok(cmd_processing_list_face_detections, "processing_list_face_detections", {{"photoId", 99}})
          .empty());

  // Ann: the dated job first, its paths in byte order (upper case first), then the undated.
  Json archive = ok(commands::cmd_processing_archive_for_subject, "processing_archive_for_subject",
                    {{"subjectId", 1}});
  // Photos 2 and 1 belong to the dated job, and "/j1/B.jpg" sorts before "/j1/b.jpg" because B is
  // the smaller byte. Links of both sources, auto_approved and manual, count.
  EXPECT_EQ(ids(archive, "photo_id"), (std::vector<int64_t>{2, 1, 3}));
  // Comparing the dumped text fixes the key order and shows that a missing processed_at is sent as
  // null and not left out.
  EXPECT_EQ(archive[0].dump(),
            R"({"photo_id":2,"job_id":1,"file_path":"/j1/B.jpg","status":"pending",)"
            R"("processed_at":null,"job_name":"Fall","job_external_id":"J1"})");
  EXPECT_EQ(archive[1]["processed_at"], "2026-09-15 10:00:00");
  EXPECT_TRUE(
      ok(cmd_processing_archive_for_subject, "processing_archive_for_subject", {{"subjectId", 99}})
          .empty());
}

}  // namespace
}  // namespace quillmar::processing
