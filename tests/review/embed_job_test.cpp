// The embed job with a stand-in stamping on a real migrated database: the order of the photos,
// the events, the recorded outcomes and their stored values, and the stop when recording an
// embedded photo fails.

#include "processing/embed/embed_job.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/json.h"
#include "support/catalog_fixture.h"

namespace quillmar::processing {
namespace {

using templates::StampedValue;
using templates::StampResult;
using templates::StampTarget;

// Shares one migrated database, an event sink and a list of stamped ids between the tests. Each
// test passes its own stamp callback, which notes the id it was given, so call order can be
// checked apart from what reaches job_photos.
class EmbedJobTest : public testing::CatalogFixture {
 protected:
  // Job 5 has four photos but only three with a photo_subjects row, hence a total of 3. Photo 30
  // has two subjects and must still be stamped once, and photo 20 is already 'embedded' yet gets
  // stamped again. Job 6 holds only an untagged photo.
  void SetUp() override {
    // Ids run against the path order: photo 30 is "/a.jpg", 10 is "/c.jpg".
    exec(R"SQL(
INSERT INTO organizations (id, name) VALUES (1, 'North');
INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES (1, 'a', 'A', 1), (2, 'b', 'B', 1);
INSERT INTO jobs (id, external_id, name, organization_id) VALUES (5, 'J5', 'Shoot', 1), (6, 'J6', 'Empty', 1);
INSERT INTO job_photos (id, job_id, file_path, status) VALUES (10, 5, '/c.jpg', 'matched'),
  (20, 5, '/b.jpg', 'embedded'), (30, 5, '/a.jpg', 'matched'), (40, 5, '/untagged.jpg', 'pending'),
  (50, 6, '/e.jpg', 'pending');
INSERT INTO photo_subjects (photo_id, subject_id) VALUES (10, 1), (20, 1), (30, 1), (30, 2);
)SQL");
    app().set_event_sink([this](std::string_view event, const std::string& payload) {
      std::lock_guard lock(mutex);
      if (event == "processing-progress") events.push_back(payload);
    });
  }
  // Packs four columns into one comparable string: NULL shows as '-', and the last field is 1 once
  // processed_at is set. An untouched photo reads "pending|-|-|0". A failed query returns its
  // error text, so the mismatch explains itself.
  std::string row(int64_t id) {
    auto w = pool().writer();
    auto r = w->query_one(
        "SELECT status || '|' || COALESCE(error_message, '-') || '|' || COALESCE(stamped_values, "
        "'-') || '|' || (processed_at IS NOT NULL) FROM job_photos WHERE id = ?1",
        [](db::Statement& st) { return st.text(0); }, id);
    return r ? *r : r.error().outermost();
  }

  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<int64_t> stamped;
};

TEST_F(EmbedJobTest, StampsTaggedPhotosInPathOrderAndRecordsEachOutcome) {
  auto stamp = [&](int64_t id) -> Result<StampResult> {
    stamped.push_back(id);
    // Two layers of error: the event and the row below carry only the outer context, without
    // "boom".
    if (id == 20) return fail(Error("exiftool failed: boom").context("exiftool failed for /b.jpg"));
    StampResult r;
    r[StampTarget::Keywords] = StampedValue{true, "", {"A", "B"}};
    return r;
  };
  auto r = run_embed_job(pool(), app(), 5, stamp);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(to_json(*r).dump(), R"({"total":3,"embedded":2,"errored":1,"skipped":0})");
  EXPECT_EQ(stamped, (std::vector<int64_t>{30, 20, 10}));  // once each, by path
  EXPECT_EQ(
      events,
      (std::vector<std::string>{
          R"({"job_id":5,"total":3,"completed":1,"current_path":"/a.jpg","current_status":"embedded","error_message":null})",
          R"({"job_id":5,"total":3,"completed":2,"current_path":"/b.jpg","current_status":"error","error_message":"exiftool failed for /b.jpg"})",
          R"({"job_id":5,"total":3,"completed":3,"current_path":"/c.jpg","current_status":"embedded","error_message":null})",
      }));
  EXPECT_EQ(row(30), R"(embedded|-|{"Keywords":{"kind":"multi","values":["A","B"]}}|1)");
  EXPECT_EQ(row(20), "error|exiftool failed for /b.jpg|-|1");
  EXPECT_EQ(row(40), "pending|-|-|0");

  // The sink appends across runs, so earlier payloads must go before the empty run is checked.
  events.clear();
  auto empty = run_embed_job(pool(), app(), 6, stamp);
  ASSERT_TRUE(empty);
  EXPECT_EQ(to_json(*empty).dump(), R"({"total":0,"embedded":0,"errored":0,"skipped":0})");
  EXPECT_TRUE(events.empty());
  // An unknown job id counts as a job with nothing to do, not as an error.
  auto none = run_embed_job(pool(), app(), 4242, stamp);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->total, 0u);
}

TEST_F(EmbedJobTest, FailedRecordStopsTheJobAfterRefreshingWhatWasWritten) {
  // The first photo's file is catalogued under a stale hash; the refresh must re-read it.
  auto volume = add_volume("card", dir().string());
  auto asset = add_asset(testing::hash_of("stale"));
  add_instance(asset, volume, "a.jpg");
  testing::write_test_jpeg(dir() / "a.jpg", 16, 16);
  // Puts the temp folder before each stored path, so '/a.jpg' becomes the file that the catalog
  // instance above refers to.
  exec("UPDATE job_photos SET file_path = '" + dir().string() + "' || file_path");
  // Rejects only the move of photo 20 to 'embedded', so photo 30 is recorded normally and the
  // failure falls in the middle of the job.
  exec(R"SQL(CREATE TRIGGER no_second BEFORE UPDATE OF status ON job_photos
             WHEN NEW.id = 20 AND NEW.status = 'embedded' BEGIN SELECT RAISE(ABORT, 'disk said no'); END;)SQL");
  auto stamp = [&](int64_t id) -> Result<StampResult> {
    stamped.push_back(id);
    return StampResult{{StampTarget::UserComment, StampedValue{false, "A", {}}}};
  };
  auto r = run_embed_job(pool(), app(), 5, stamp);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "disk said no");
  // Photo 20 is stamped before its record is refused; photo 10, last by path, is not reached.
  EXPECT_EQ(stamped, (std::vector<int64_t>{30, 20}));
  EXPECT_EQ(events.size(), 1u);
  EXPECT_NE(count("SELECT COUNT(*) FROM cat_assets WHERE content_hash = '" +
                  testing::hash_of("stale") + "'"),
            1);
  EXPECT_EQ(row(10), "matched|-|-|0");
}

}  // namespace
}  // namespace quillmar::processing
