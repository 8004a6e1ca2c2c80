// The embed job with a stand-in stamping on a real migrated database: the order of the photos,
// the events, the recorded outcomes and their stored values, and the stop when recording an
// embedded photo fails; one photo at a time and several side by side.

#include "processing/embed/embed_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

#include "core/json.h"
#include "support/catalog_fixture.h"

namespace quillmar::processing {
namespace {

using templates::StampedValue;
using templates::StampResult;
using templates::StampTarget;

class EmbedJobTest : public testing::CatalogFixture {
 protected:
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

  events.clear();
  auto empty = run_embed_job(pool(), app(), 6, stamp);
  ASSERT_TRUE(empty);
  EXPECT_EQ(to_json(*empty).dump(), R"({"total":0,"embedded":0,"errored":0,"skipped":0})");
  EXPECT_TRUE(events.empty());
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
  exec("UPDATE job_photos SET file_path = '" + dir().string() + "' || file_path");
  exec(R"SQL(CREATE TRIGGER no_second BEFORE UPDATE OF status ON job_photos
             WHEN NEW.id = 20 AND NEW.status = 'embedded' BEGIN SELECT RAISE(ABORT, 'disk said no'); END;)SQL");
  auto stamp = [&](int64_t id) -> Result<StampResult> {
    stamped.push_back(id);
    return StampResult{{StampTarget::UserComment, StampedValue{false, "A", {}}}};
  };
  auto r = run_embed_job(pool(), app(), 5, stamp);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "disk said no");
  EXPECT_EQ(stamped, (std::vector<int64_t>{30, 20}));
  EXPECT_EQ(events.size(), 1u);
  EXPECT_NE(count("SELECT COUNT(*) FROM cat_assets WHERE content_hash = '" +
                  testing::hash_of("stale") + "'"),
            1);
  EXPECT_EQ(row(10), "matched|-|-|0");
}

// Seven tagged photos whose ids run against their path order, stamped by a stand-in that holds
// the first photo back until the job has started as many as it may run at once.
class EmbedJobSideBySideTest : public testing::CatalogFixture {
 protected:
  static constexpr int kPhotos = 7;

  void SetUp() override {
    exec(R"SQL(
INSERT INTO organizations (id, name) VALUES (1, 'North');
INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES (1, 'a', 'A', 1);
INSERT INTO jobs (id, external_id, name, organization_id) VALUES (7, 'J7', 'Meet', 1);
)SQL");
    for (int i = 0; i < kPhotos; ++i) {
      exec("INSERT INTO job_photos (id, job_id, file_path, status) VALUES (" +
           std::to_string(id_at(i)) + ", 7, '" + path_at(i) + "', 'matched')");
      exec("INSERT INTO photo_subjects (photo_id, subject_id) VALUES (" + std::to_string(id_at(i)) +
           ", 1)");
    }
    app().set_event_sink([this](std::string_view event, const std::string& payload) {
      std::lock_guard lock(mutex);
      if (event == "processing-progress") events.push_back(Json::parse(payload));
    });
  }

  static int64_t id_at(int i) { return 100 - i; }
  std::string path_at(int i) const { return (dir() / ("p" + std::to_string(i) + ".jpg")).string(); }
  std::string status_at(int i) {
    auto w = pool().writer();
    auto r = w->query_one(
        "SELECT status FROM job_photos WHERE id = ?1", [](db::Statement& st) { return st.text(0); },
        id_at(i));
    return r ? *r : r.error().outermost();
  }

  // Stamps `id`. The first photo waits until the job has started as many photos as `width`
  // allows (all of them at most) and the others among them have finished; the waits are
  // bounded, so that a job that runs fewer photos at once fails the test instead of hanging.
  Result<StampResult> stamp(int64_t id) {
    std::unique_lock lock(mutex);
    started.push_back(id);
    cv.notify_all();
    if (id == id_at(0)) {
      const size_t window = std::min<size_t>(kPhotos, width);
      cv.wait_for(lock, std::chrono::seconds(2),
                  [&] { return started.size() >= window && finished + 1 >= window; });
      started_with_first = started.size();
    }
    ++finished;
    cv.notify_all();
    if (failing.count(id)) return fail(Error("exiftool failed for photo " + std::to_string(id)));
    return StampResult{{StampTarget::UserComment, StampedValue{false, std::to_string(id), {}}}};
  }
  PhotoStamper stamper() {
    return [this](int64_t id) { return stamp(id); };
  }

  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Json> events;
  std::vector<int64_t> started;
  std::set<int64_t> failing;
  size_t width = 1, finished = 0, started_with_first = 0;
};

TEST_F(EmbedJobSideBySideTest, RecordsInPathOrderWhileStampingSideBySide) {
  // Every photo's file is catalogued; each run sets the hashes stale again. Only the files of
  // recorded photos are refreshed, whether during the run or at its end.
  auto volume = add_volume("card", dir().string());
  for (int i = 0; i < kPhotos; ++i) {
    testing::write_test_jpeg(path_at(i), 16, 16, uint8_t(i));
    add_instance(add_asset(testing::hash_of("stale" + std::to_string(i))), volume,
                 "p" + std::to_string(i) + ".jpg");
  }
  for (size_t w : {1u, 2u, 3u, 8u}) {
    SCOPED_TRACE("width " + std::to_string(w));
    exec("UPDATE cat_assets SET content_hash = 'stale' || id");
    events.clear();
    started.clear();
    width = w;
    finished = 0;
    failing = {id_at(1)};
    auto r = run_embed_job(pool(), app(), 7, stamper(), w);
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(to_json(*r).dump(), R"({"total":7,"embedded":6,"errored":1,"skipped":0})");
    // The first photo's outcome comes first although the photos beside it finished earlier.
    EXPECT_EQ(started_with_first, std::min<size_t>(w, kPhotos));
    EXPECT_EQ(started.size(), size_t(kPhotos));
    ASSERT_EQ(events.size(), size_t(kPhotos));
    for (int i = 0; i < kPhotos; ++i) {
      EXPECT_EQ(events[i]["completed"], i + 1);
      EXPECT_EQ(events[i]["current_path"], path_at(i));
      EXPECT_EQ(events[i]["current_status"], i == 1 ? "error" : "embedded");
      EXPECT_EQ(status_at(i), i == 1 ? "error" : "embedded");
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM cat_assets WHERE content_hash LIKE 'stale%'"), 1);
    EXPECT_EQ(events[1]["error_message"], "exiftool failed for photo " + std::to_string(id_at(1)));
    exec("UPDATE job_photos SET status = 'matched'");
  }
}

TEST_F(EmbedJobSideBySideTest, FailedRecordStartsNothingBeyondTheWindow) {
  // The third photo's record fails. The third and fourth photos' files are catalogued under
  // stale hashes: a file written by a stamping must be refreshed even when its row is not.
  auto volume = add_volume("card", dir().string());
  for (int i : {2, 3}) {
    testing::write_test_jpeg(path_at(i), 16, 16, uint8_t(i));
    add_instance(add_asset(testing::hash_of("stale" + std::to_string(i))), volume,
                 "p" + std::to_string(i) + ".jpg");
  }
  exec("CREATE TRIGGER no_third BEFORE UPDATE OF status ON job_photos WHEN NEW.id = " +
       std::to_string(id_at(2)) +
       " AND NEW.status = 'embedded' BEGIN SELECT RAISE(ABORT, 'disk said no'); END;");
  auto stale = [&](int i) {
    return count("SELECT COUNT(*) FROM cat_assets WHERE content_hash = '" +
                 testing::hash_of("stale" + std::to_string(i)) + "'");
  };
  for (size_t w : {1u, 2u, 3u}) {
    SCOPED_TRACE("width " + std::to_string(w));
    events.clear();
    started.clear();
    width = w;
    finished = 0;
    auto r = run_embed_job(pool(), app(), 7, stamper(), w);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().outermost(), "disk said no");
    // The failed photo and the width - 1 after it were started; none beyond.
    std::vector<int64_t> expected;
    for (size_t i = 0; i < std::min<size_t>(kPhotos, 2 + w); ++i) expected.push_back(id_at(i));
    std::sort(started.begin(), started.end(), std::greater<>());
    EXPECT_EQ(started, expected);
    EXPECT_EQ(events.size(), 2u);
    for (int i = 0; i < kPhotos; ++i) EXPECT_EQ(status_at(i), i < 2 ? "embedded" : "matched");
    EXPECT_EQ(stale(2), 0);
    EXPECT_EQ(stale(3), w >= 2 ? 0 : 1);
    exec("UPDATE job_photos SET status = 'matched'");
  }
}

}  // namespace
}  // namespace quillmar::processing
