// The closing pass of a detection run: its cluster reload, the query for jersey-only groups
// (fed rows directly, since no run stores them) and its failure.

#include "processing/detect/second_pass.h"

#include <gtest/gtest.h>

#include "support/test_db.h"

namespace quillmar::processing {
namespace {

class SecondPass : public ::testing::Test {
 protected:
  void SetUp() override {
    exec(R"SQL(
INSERT INTO organizations (id, name) VALUES (1, 'O');
INSERT INTO categories (id, organization_id, name) VALUES (5, 1, 'Blues');
INSERT INTO subjects (id, external_id, display_name, organization_id, category_id) VALUES
  (1, 'a', 'Ann', 1, 5), (2, 'b', 'Bob', 1, 5);
INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'J', 'Day', 1), (2, 'K', 'Other', 1);
INSERT INTO job_photos (id, job_id, file_path) VALUES (1, 1, '/p1.jpg'), (2, 1, '/p2.jpg'), (3, 2, '/q.jpg');
)SQL");
  }
  void exec(const std::string& sql) {
    auto r = db.pool().writer()->exec(sql);
    ASSERT_TRUE(r) << r.error().chain();
  }
  testing::TestDb db;
};

TEST_F(SecondPass, FindsOnlyGroupsOfTwoOrMoreInTheJob) {
  exec(R"SQL(
INSERT INTO face_detections (id, photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding, matched_subject_id, match_source, ocr_number) VALUES
  (10, 1, 0.1, 0.2, 0.3, 0.4, x'00', 2, 'ocr_only', '7'),
  (11, 1, 0.5, 0.2, 0.3, 0.4, x'00', 1, 'ocr_only', '7'),
  (12, 1, 0.5, 0.2, 0.3, 0.4, x'00', NULL, 'ocr_only', '7'),
  (13, 1, 0.5, 0.2, 0.3, 0.4, x'00', 1, 'ocr_only', '8'),
  (14, 2, 0.5, 0.2, 0.3, 0.4, x'00', 1, 'auto_approved', '9'),
  (15, 2, 0.5, 0.2, 0.3, 0.4, x'00', 2, 'ocr_only', '9'),
  (16, 3, 0.5, 0.2, 0.3, 0.4, x'00', 1, 'ocr_only', '3'),
  (17, 3, 0.5, 0.2, 0.3, 0.4, x'00', 2, 'ocr_only', '3');
)SQL");
  auto rows = load_jersey_only_groups(*db.pool().writer(), 1);
  ASSERT_TRUE(rows) << rows.error().chain();
  // Photo 1 number 7 has three (one without a subject, counted for the group, not listed).
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].detection_id, 10);
  EXPECT_EQ((*rows)[0].subject_id, 2);
  EXPECT_EQ((*rows)[0].ocr_number, "7");
  EXPECT_DOUBLE_EQ((*rows)[0].x, 0.1);
  EXPECT_DOUBLE_EQ((*rows)[0].h, 0.4);
  EXPECT_EQ((*rows)[0].file_path, "/p1.jpg");
  EXPECT_EQ((*rows)[1].detection_id, 11);
  // Rows found are left as stored.
  exec("INSERT INTO category_color_samples (category_id, color_rgb) VALUES (5, 255)");
  EXPECT_TRUE(run_second_pass(1, {{1, 5}, {2, 5}}, db.pool()));
  auto count = db.pool().writer()->query_one("SELECT count(*) FROM face_detections",
                                             [](db::Statement& s) { return s.int64(0); });
  EXPECT_EQ(count.value_or(0), 8);
}

TEST_F(SecondPass, SkipsWithoutClustersAndReportsAFailingQuery) {
  // No samples: skipped before the query, so even a broken table does not matter.
  exec("ALTER TABLE face_detections RENAME TO face_detections_gone");
  EXPECT_TRUE(run_second_pass(1, {{1, 5}}, db.pool()));
  exec("INSERT INTO category_color_samples (category_id, color_rgb) VALUES (5, 255)");
  auto failed = run_second_pass(1, {{1, 5}}, db.pool());
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().outermost().find("no such table"), std::string::npos)
      << failed.error().outermost();
}

}  // namespace
}  // namespace quillmar::processing
