// What the organization, subject, bulk and category deletes remove, clear and keep, on one
// fixture that holds rows of every table pointing at these records.

#include <gtest/gtest.h>

#include "commands/subjects/categories.h"
#include "commands/subjects/organizations.h"
#include "commands/subjects/subjects.h"
#include "support/catalog_fixture.h"

namespace quillmar {

using namespace quillmar::commands;
namespace {

// Deletes organizations, subjects, categories and subcategories through their commands and checks
// what is left in the tables that point at them. SetUp fills two organizations whose rows cross
// over, as subject 1 of the first also appears in a job, photo and detection of the second. run()
// calls a command body and hands back its result; count() then checks single tables, and
// snapshot() turns several into one text. A test of failing deletes takes the snapshot first and
// compares it afterwards.
class DeleteContractTest : public testing::CatalogFixture {
 protected:
  // Organization 1 (categories 1, 2; subcategory 1 of category 1; subjects 1-3; job 1) and
  // organization 2 (category 3; subject 4; job 2). Subject 1 is assigned in both jobs.
  void SetUp() override {
    // Rows are inserted after the ones they point at. Some links cross the organizations: kit row
    // (2, 1) gives the South job a North category, and sample (3, 65280) ties a South category to
    // a detection in a North photo. Subject 3 has a subcategory but no category.
    exec(R"SQL(
INSERT INTO organizations (id, name) VALUES (1, 'North'), (2, 'South');
INSERT INTO categories (id, organization_id, name) VALUES (1, 1, 'Red'), (2, 1, 'Blue'), (3, 2, 'Gold');
INSERT INTO subcategories (id, category_id, name) VALUES (1, 1, 'U12');
INSERT INTO subjects (id, external_id, display_name, organization_id, category_id, subcategory_id)
  VALUES (1, 'P-1', 'Ann', 1, 1, 1), (2, 'P-2', 'Bob', 1, 2, NULL), (3, 'P-3', 'Cy', 1, NULL, 1),
         (4, 'S-1', 'Dee', 2, 3, NULL);
INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'J1', 'North day', 1), (2, 'J2', 'South day', 2);
INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (1, 1, 'a'), (1, 2, 'b'), (2, 1, 'c'), (2, 4, 'd');
INSERT INTO job_photos (id, job_id, file_path, detected_subject_id) VALUES (1, 1, '/n.jpg', 2), (2, 2, '/s.jpg', 1);
INSERT INTO face_detections (id, photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, matched_subject_id, aws_person_subject_id)
  VALUES (1, 1, 0, 0, 1, 1, x'00', 1, NULL), (2, 2, 0, 0, 1, 1, x'00', 1, 1);
INSERT INTO face_embeddings (subject_id, embedding) VALUES (1, x'00'), (4, x'00');
INSERT INTO photo_subjects (photo_id, subject_id) VALUES (1, 1), (2, 1), (2, 4);
INSERT INTO photo_iptc_persons (photo_id, iptc_name, resolved_subject_id) VALUES (1, 'Ann', 1), (2, 'Ann', 1);
INSERT INTO job_team_kit (job_id, category_id, rgb) VALUES (1, 1, 255), (2, 3, 65280), (2, 1, 16711680);
INSERT INTO category_color_samples (category_id, color_rgb, face_detection_id) VALUES (1, 255, 1), (3, 65280, 1), (3, 1, 2);
INSERT INTO aws_face_mappings (aws_face_id, aws_external_id, subject_id) VALUES ('f1', 'e1', 1);
INSERT INTO match_shadow_log (job_id, photo_id) VALUES (1, 1), (2, 2);
)SQL");
  }
  Result<Json> run(CommandBody body, const std::string& name, Json args) {
    return call(body, name, std::move(args));
  }
  // Every row of every table concerned, so that "nothing changed" can be checked.
  std::string snapshot() {
    // group_concat over an empty table gives NULL, which shows as nothing between two bars. The
    // text holds ids and links but no names.
    std::string out;
    for (const char* sql :
         {"SELECT group_concat(id || ':' || organization_id || ':' || IFNULL(category_id, '-') || "
          "':' || IFNULL(subcategory_id, '-'), ' ') FROM subjects",
          "SELECT group_concat(id, ' ') FROM categories",
          "SELECT group_concat(id, ' ') FROM subcategories",
          "SELECT group_concat(job_id || '/' || subject_id, ' ') FROM job_assignments",
          "SELECT group_concat(job_id || '/' || category_id, ' ') FROM job_team_kit",
          "SELECT group_concat(category_id || '/' || IFNULL(face_detection_id, '-'), ' ') FROM "
          "category_color_samples"}) {
      auto w = pool().writer();
      auto r = w->query_one(sql, [](db::Statement& s) { return s.text(0); });
      // A query that fails puts its error text into the snapshot instead of stopping the test.
      out += (r ? *r : r.error().chain()) + "|";
    }
    return out;
  }
};

TEST_F(DeleteContractTest, OrganizationDeleteRemovesItsTreeAndCrossAssignments) {
  ASSERT_TRUE(run(commands::cmd_organizations_delete, "organizations_delete", {{"id", 1}}));
  struct Survivor {
    const char* sql;
    int64_t expected;
  };
  // North's own rows go, while South rows that pointed at a North subject stay with the link set
  // to NULL, as photo 2 and detection 2 show. Kit row (2, 1) belongs to the South job but goes
  // with its North category. match_shadow_log keeps both rows, even the one naming the deleted job
  // 1 and photo 1.
  for (const auto& s : std::vector<Survivor>{
           {"SELECT COUNT(*) FROM subjects", 1},
           {"SELECT COUNT(*) FROM jobs", 1},
           {"SELECT COUNT(*) FROM jobs WHERE id = 2", 1},
           {"SELECT COUNT(*) FROM categories", 1},
           {"SELECT COUNT(*) FROM subcategories", 0},
           // The North subject's assignment in the South job went; the South one stays.
           {"SELECT COUNT(*) FROM job_assignments", 1},
           {"SELECT COUNT(*) FROM job_assignments WHERE job_id = 2 AND subject_id = 4", 1},
           {"SELECT COUNT(*) FROM job_photos", 1},
           {"SELECT COUNT(*) FROM job_photos WHERE id = 2 AND detected_subject_id IS NULL", 1},
           {"SELECT COUNT(*) FROM face_detections", 1},
           {"SELECT COUNT(*) FROM face_detections WHERE id = 2 AND matched_subject_id IS NULL AND "
            "aws_person_subject_id IS NULL",
            1},
           {"SELECT COUNT(*) FROM face_embeddings", 1},
           {"SELECT COUNT(*) FROM photo_subjects", 1},
           {"SELECT COUNT(*) FROM photo_iptc_persons WHERE resolved_subject_id IS NULL", 1},
           {"SELECT COUNT(*) FROM photo_iptc_persons", 1},
           {"SELECT COUNT(*) FROM job_team_kit", 1},
           {"SELECT COUNT(*) FROM category_color_samples", 2},
           // The sample whose detection went keeps a null link.
           {"SELECT COUNT(*) FROM category_color_samples WHERE face_detection_id IS NULL", 1},
           {"SELECT COUNT(*) FROM aws_face_mappings", 0},
           {"SELECT COUNT(*) FROM match_shadow_log", 2},
       })
    EXPECT_EQ(count(s.sql), s.expected) << s.sql;
  // Listing for the deleted organization answers an empty array, not an error.
  for (auto [body, name, key] :
       std::vector<std::tuple<commands::CommandBody, const char*, const char*>>{
           {commands::cmd_subjects_list_by_org, "subjects_list_by_org", "organizationId"},
           {commands::cmd_categories_list, "categories_list", "organizationId"}})
    EXPECT_EQ(*run(body, name, {{key, 1}}), Json::array());
}

TEST_F(DeleteContractTest, SubjectDeletesTakeTheirAssignments) {
  // Subject 1 is assigned in both jobs, so two of the four assignments go. Both detections matched
  // it and stay with the match cleared, hence the last count of 2.
  ASSERT_TRUE(run(commands::cmd_subjects_delete, "subjects_delete", {{"id", 1}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM job_assignments WHERE subject_id = 1"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM job_assignments"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_embeddings"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM photo_subjects"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_detections WHERE matched_subject_id IS NULL"), 2);

  // Bulk: a repeated id counts once, an unknown one adds 0.
  auto n = run(commands::cmd_subjects_delete_bulk, "subjects_delete_bulk",
               {{"ids", Json::array({2, 2, 99, 4})}});
  ASSERT_TRUE(n) << n.error().chain();
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM job_assignments"), 0);
  EXPECT_EQ(*run(cmd_subjects_delete_bulk, "subjects_delete_bulk", {{"ids", Json::array()}}), 0);
}

TEST_F(DeleteContractTest, FailedDeletesChangeNothing) {
  // A trigger makes the second subject's delete fail: the whole batch stays.
  exec(
      "CREATE TRIGGER no_cy BEFORE DELETE ON subjects WHEN OLD.id = 3 BEGIN SELECT "
      "RAISE(ABORT, 'cy stays'); END");
  std::string before = snapshot();
  // Subject 3 stands between two that can be deleted. The snapshot covers subject 1's assignments
  // too, so bringing back the subjects alone would not pass.
  auto bulk = run(commands::cmd_subjects_delete_bulk, "subjects_delete_bulk",
                  {{"ids", Json::array({1, 3, 2})}});
  ASSERT_FALSE(bulk);
  EXPECT_EQ(bulk.error().chain(), "cy stays");
  EXPECT_EQ(snapshot(), before);
  auto one = run(commands::cmd_subjects_delete, "subjects_delete", {{"id", 3}});
  ASSERT_FALSE(one);
  EXPECT_EQ(snapshot(), before);
  exec("DROP TRIGGER no_cy");

  // Clearing category 1 would leave subjects 5 and 6 both uncategorized with external id P-9:
  // the unique index refuses and the whole delete is undone.
  exec(
      "INSERT INTO subjects (id, external_id, display_name, organization_id, category_id) VALUES "
      "(5, 'P-9', 'E', 1, 1), (6, 'P-9', 'F', 1, NULL)");
  before = snapshot();
  auto clash = run(commands::cmd_categories_delete, "categories_delete", {{"id", 1}});
  ASSERT_FALSE(clash);
  // SQLite treats NULLs as distinct in a plain unique index, so this clash shows that the index
  // counts two missing categories as the same one.
  EXPECT_EQ(clash.error().chain(), "UNIQUE constraint failed: index 'idx_subjects_unique_ext_id'");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(DeleteContractTest, CategoryAndSubcategoryDeletesClearSubjects) {
  ASSERT_TRUE(run(commands::cmd_categories_delete, "categories_delete", {{"id", 1}}));
  // The parts are subjects (id:organization:category:subcategory), categories, subcategories,
  // assignments, kit and color samples. Subject 1 loses category and subcategory; subject 3 loses
  // subcategory 1, which went with category 1 and leaves the third part empty. Kit rows 1/1 and
  // 2/1 and the sample of category 1 are gone, while the four assignments stay.
  EXPECT_EQ(snapshot(), "1:1:-:- 2:1:2:- 3:1:-:- 4:2:3:-|2 3||1/1 1/2 2/1 2/4|2/3|3/1 3/2|");
  // Subcategory 1 already went with its category, so this call also shows that deleting an id that
  // isn't there succeeds.
  ASSERT_TRUE(run(commands::cmd_subcategories_delete, "subcategories_delete", {{"id", 1}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM subjects"), 4);
}

}  // namespace
}  // namespace quillmar
