// The job photo status writer on a real database: what one call leaves in the row.

#include "processing/detect/job_photo_status.h"

#include <gtest/gtest.h>

#include "support/test_db.h"

namespace quillmar {
namespace {

// Row 1 starts with old values in both text columns, and row 2 is a control that must come through
// unchanged.
TEST(JobPhotoStatus, WritesOneRowAndIgnoresUnknownIds) {
  testing::TestDb db;
  auto w = db.pool().writer();
  ASSERT_TRUE(w->exec(R"SQL(
INSERT INTO organizations (id, name) VALUES (1, 'North');
INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'J1', 'Day', 1);
INSERT INTO job_photos (id, job_id, file_path, status, error_message, stamped_values)
  VALUES (1, 1, '/a.jpg', 'pending', 'old', 'old'), (2, 1, '/b.jpg', 'pending', NULL, NULL);
)SQL"));
  // nullopt clears a column rather than keeping it: stamped_values goes from 'old' to NULL.
  ASSERT_TRUE(
      processing::set_job_photo_status(*w, 1, "error", std::string("decode failed"), std::nullopt));
  // An id with no row is still a success, and no row is inserted for it.
  ASSERT_TRUE(processing::set_job_photo_status(*w, 99, "matched", std::nullopt, std::nullopt));
  // NULL is printed as "-" and the last digit tells whether processed_at is set, so row 1 reads "1
  // error decode failed - 1".
  auto rows = w->query_all(
      "SELECT id, status, IFNULL(error_message, '-'), IFNULL(stamped_values, '-'), "
      "processed_at IS NOT NULL FROM job_photos ORDER BY id",
      [](db::Statement& s) {
        return std::to_string(s.int64(0)) + " " + s.text(1) + " " + s.text(2) + " " + s.text(3) +
               " " + std::to_string(s.int64(4));
      });
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, (std::vector<std::string>{"1 error decode failed - 1", "2 pending - - 0"}));
}

}  // namespace
}  // namespace quillmar
