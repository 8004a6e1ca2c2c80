// The detection run on a real database with the generated models and JPEGs of synthetic
// faces: matching, tags, statuses, events, the re-run, errors, a failing write; the executor
// with a fake analysis.

#include "processing/detect/detect_job.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "face/cosine.h"
#include "face/local/loader.h"
#include "face/local/pipeline.h"
#include "image/image.h"
#include "processing/detect/color_sampling.h"
#include "processing/detect/photo_tasks.h"
#include "support/models.h"
#include "support/photo_fixtures.h"
#include "support/test_db.h"

namespace quillmar::processing {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A dark 640 x 640 JPEG with one bright 32-px cell at (x, y); `pattern` stripes tell faces
// apart to the generated recognizer.
std::string face_jpeg(uint32_t x0, uint32_t y0, uint8_t pattern) {
  // A 32 px cell on 640 px is 0.05 of the width and height. Pixels start at zero, so what the
  // loops below leave untouched stays black.
  image::RgbPixels px{640, 640, std::vector<uint8_t>(640 * 640 * 3, 0)};
  for (uint32_t y = y0; y < y0 + 32; ++y)
    for (uint32_t x = x0; x < x0 + 32; ++x) {
      // The cell splits into eight stripes of 4 px, numbered (x - x0) / 4. Pattern 1 dims stripes
      // 0, 2, 4 and 6, pattern 2 dims 1, 3, 5 and 7, and pattern 0 leaves the cell plain white.
      // The parity alone counts, so patterns 1 and 3 would give the same face.
      const bool stripe = pattern && ((x - x0) * 8 / 32 + pattern) % 2 == 1;
      for (int c = 0; c < 3; ++c) px.data[(size_t(y) * 640 + x) * 3 + c] = stripe ? 200 : 255;
    }
  return *image::encode_jpeg(*image::image_from_rgb8(std::move(px)), 95);
}

// Gives a SQLite blob literal such as x'0a1b', meant to be pasted into the statement without
// further quotes. The width of two keeps leading zeros, without which the bytes would shift.
std::string blob_hex(const std::vector<float>& v) {
  auto blob = *face::encode_embedding_blob(v);
  std::string out = "x'";
  for (unsigned char c : blob) out += fmt::format("{:02x}", c);
  return out + "'";
}

// Collects the progress events of a run. The sink may be called from another thread than the
// test's, so payloads is read and written under the mutex.
struct Events {
  std::mutex mutex;
  std::vector<Json> payloads;
};

class DetectJob : public ::testing::Test {
 protected:
  // The variable is needed just while the engine loads. It is unset before the load is checked, so
  // that a failed load does not leave it behind for later tests in the same process.
  void SetUp() override {
    ::setenv("QUILLMAR_MODELS_DIR", testing::generated_models_dir().c_str(), 1);
    auto loaded = face::LocalEngine::load(app);
    ::unsetenv("QUILLMAR_MODELS_DIR");
    ASSERT_TRUE(loaded) << loaded.error().display();
    engine = *loaded;
    // detect_job takes no engine argument and finds it through the app. An app without this step
    // gets kEngineMissing.
    app.manage(engine);
    // The sink holds its own shared pointer to the events, so they live as long as the sink does,
    // even past the fixture. Events of other names are dropped and do not disturb the counts.
    app.set_event_sink([ev = events](std::string_view name, const std::string& payload) {
      std::lock_guard lock(ev->mutex);
      if (name == "detection-progress") ev->payloads.push_back(*parse_json(payload));
    });
    // Subject 1 has a headshot reference of pattern 1; subject 2 (assigned too) of pattern 2
    // in another version of the recognizer, so it is invisible.
    testing::write_file(dir / "head.jpg", face_jpeg(288, 288, 1));
    // The same pattern as the headshot at another place, so it should match subject 1. The next
    // file has the complementary pattern and plays the stranger.
    testing::write_file(dir / "same.jpg", face_jpeg(96, 160, 1));
    testing::write_file(dir / "other.jpg", face_jpeg(416, 416, 2));
    // The reference embedding comes from the engine under test itself, so the matching photo
    // scores high without a stored vector that depends on the model.
    auto head = face::analyze_photo_file(*engine, dir / "head.jpg", true);
    ASSERT_TRUE(head && head->face_count == 1);
    // Both subjects get the same embedding, so subject 2 would tie with subject 1 if the version
    // filter failed. The four photos start in four different statuses. gone.jpg is not written by
    // the fixture, and it and /elsewhere.jpg give the two errors. Photo 2 carries a manual tag
    // that the run has to remove.
    exec(fmt::format(R"SQL(
INSERT INTO organizations (id, name) VALUES (1, 'O');
INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES (1, 'a', 'Ann', 1), (2, 'b', 'Bob', 1);
INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'J', 'Day', 1);
INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (1, 1, 'a'), (1, 2, 'b');
INSERT INTO face_embeddings (id, subject_id, embedding, source_image_path, model_version) VALUES
  (10, 1, {0}, '{1}', '{2}'), (20, 2, {0}, '/b.jpg', 'adaface_ir101_ft_v4');
INSERT INTO job_photos (id, job_id, file_path, status) VALUES
  (1, 1, '{3}', 'pending'), (2, 1, '{4}', 'embedded'), (3, 1, '{5}', 'error'), (4, 1, '/elsewhere.jpg', 'stamping');
INSERT INTO photo_subjects (photo_id, subject_id, source) VALUES (2, 2, 'manual');
)SQL",
                     blob_hex(head->faces[0].embedding), (dir / "head.jpg").string(),
                     engine->model_version(), (dir / "same.jpg").string(),
                     (dir / "other.jpg").string(), (dir / "gone.jpg").string()));
  }
  // A failed ASSERT returns from this helper alone, so the calling test still runs on to its own
  // checks.
  void exec(const std::string& sql) {
    auto r = db.pool().writer()->exec(sql);
    ASSERT_TRUE(r) << r.error().chain();
  }
  // Flattens a result to text: a blank between columns, " | " between rows, and an empty string
  // for no rows. A failed query returns its error text, which then shows up in the failing
  // comparison. Queries wrap nullable columns in IFNULL to make a null visible.
  std::string rows(const std::string& sql) {
    auto r = db.pool().writer()->query_all(sql, [](db::Statement& s) {
      std::string line;
      for (int i = 0; i < s.column_count(); ++i) line += (i ? " " : "") + s.text(i);
      return line;
    });
    return r ? fmt::format("{}", fmt::join(*r, " | ")) : r.error().chain();
  }

  // The order of the members matters: app is initialised from db, so db comes first, and it is
  // destroyed last.
  testing::TestDb db;
  TempDir dir;
  AppHandle app = db.app();
  std::shared_ptr<face::LocalEngine> engine;
  std::shared_ptr<Events> events = std::make_shared<Events>();
};

// The second pass starts from what the first one stored and must end with the same totals and
// rows, so a run has to replace its earlier results rather than add to them.
TEST_F(DetectJob, MatchesTagsAndReportsEveryPhoto) {
  // Seeded thresholds 0.85 / 0.65 with the quality floor 0.70 and bbox filter 0.6.
  for (int run = 0; run < 2; ++run) {
    auto summary = detect_job(app, db.pool(), 1);
    ASSERT_TRUE(summary) << summary.error().chain();
    // The totals add up: 2 processed and 2 errored make 4 photos, and 1 approved, 0 in review and
    // 1 unmatched make 2 faces.
    EXPECT_EQ(
        summary->to_json().dump(),
        R"({"total_photos":4,"processed":2,"errored":2,"faces_total":2,"auto_approved":1,"review":0,"unmatched":1})")
        << "run " << run;
    // The stranger keeps the top subject as its candidate below the floor; the manual tag of
    // the earlier run is gone; photo 4 ('stamping') was reset to pending and taken in.
    EXPECT_EQ(rows("SELECT photo_id, IFNULL(matched_subject_id, '-'), match_source, "
                   "match_source_cascade FROM face_detections ORDER BY photo_id"),
              "1 1 auto_approved adaface_direct | 2 1 unmatched below_floor");
    // The dash is a null: an automatic tag is stored without a confidence.
    EXPECT_EQ(rows("SELECT photo_id, subject_id, source, IFNULL(confidence, '-') FROM "
                   "photo_subjects"),
              "1 1 auto_approved -");
    // One shadow row for each of the two faces. It would be 4 in the second pass if the job's old
    // rows were not cleared first.
    EXPECT_EQ(rows("SELECT count(*) FROM match_shadow_log WHERE job_id = 1"), "2");
    // The same 4 after both passes shows that a run sets this column and does not add to it.
    EXPECT_EQ(rows("SELECT cascade_aws_calls_skipped_high FROM jobs WHERE id = 1"), "4");
  }
  // Photo 2 ends as 'matched' although its face fits nobody: the status says that the photo was
  // analysed, not that a subject was found.
  EXPECT_EQ(rows("SELECT id, status FROM job_photos ORDER BY id"),
            "1 matched | 2 matched | 3 error | 4 error");
  // The reason after the colon is left open, so the test looks for the fixed part with the path.
  EXPECT_NE(rows("SELECT error_message FROM job_photos WHERE id = 3")
                .find("local detect failed for " + (dir / "gone.jpg").string() + ": "),
            std::string::npos);

  std::lock_guard lock(events->mutex);
  // Two runs of four photos, with one event per photo, failed photos included.
  ASSERT_EQ(events->payloads.size(), 8u);
  std::multiset<std::string> statuses;
  // These four belong to the first run. The completed count climbs from 1 to 4 in order, but which
  // photo comes at which count is not fixed, so the statuses go into a multiset.
  for (size_t i = 0; i < 4; ++i) {
    const Json& e = events->payloads[i];
    EXPECT_EQ(e["job_id"], 1);
    EXPECT_EQ(e["total"], 4);
    EXPECT_EQ(e["completed"], i + 1);
    statuses.insert(e["current_status"].get<std::string>() + ":" +
                    std::to_string(e["current_faces"].get<int>()) + ":" +
                    std::to_string(e["current_auto_approved"].get<int>()));
  }
  // Reads as status, faces, approved: photo 1 is ok:1:1, the stranger is ok:1:0, and the two
  // unreadable files are errors without faces.
  EXPECT_EQ(statuses, (std::multiset<std::string>{"ok:1:1", "ok:1:0", "error:0:0", "error:0:0"}));
}

TEST_F(DetectJob, SettingsMoveTheDecision) {
  // A lower auto threshold approves the stranger too; "nan" and "abc" fall back.
  exec(
      "UPDATE settings SET value = 'nan' WHERE key = 'match_threshold';"
      "UPDATE settings SET value = 'abc' WHERE key = 'detection_quality_threshold';"
      "UPDATE settings SET value = '-1' WHERE key = 'auto_stamp_threshold';");
  // A cosine is not below -1, so with that threshold both faces are approved, provided the two
  // unusable values above are replaced by their defaults.
  auto low = detect_job(app, db.pool(), 1);
  ASSERT_TRUE(low) << low.error().chain();
  EXPECT_EQ(low->auto_approved, 2u);

  // With the reference-v2 comparison off no shadow rows are written.
  exec(
      "UPDATE settings SET value = '0.85' WHERE key = 'auto_stamp_threshold';"
      "INSERT INTO settings (key, value) VALUES ('references_v2_enabled', 'off');"
      "DELETE FROM match_shadow_log;");
  // With 0.85 restored the stranger drops out again. The log was emptied beforehand, so the zero
  // below cannot hide rows left by the run before.
  auto off = detect_job(app, db.pool(), 1);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->auto_approved, 1u);
  EXPECT_EQ(rows("SELECT count(*) FROM match_shadow_log"), "0");
}

TEST_F(DetectJob, AFailingWriteRollsBackAndFailsTheRun) {
  // RAISE(ABORT) undoes the failing statement but leaves an open transaction open, so the run has
  // to roll back by itself. That is what the autocommit check at the end proves.
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON face_detections WHEN NEW.photo_id = 2 "
      "BEGIN SELECT RAISE(ABORT, 'photo 2 refused'); END;");
  auto r = detect_job(app, db.pool(), 1);
  ASSERT_FALSE(r);
  // The database's own message arrives as the outermost error, with no context wrapped around it.
  EXPECT_EQ(r.error().outermost(), "photo 2 refused");
  EXPECT_EQ(rows("SELECT count(*) FROM face_detections WHERE photo_id = 2"), "0");
  // The connection is usable and out of any transaction afterwards.
  EXPECT_TRUE(db.pool().writer()->autocommit());
}

TEST_F(DetectJob, WithoutAnEngineNothingIsWritten) {
  // A second database whose app was given no engine. The fixture's app has one and would not reach
  // this error.
  testing::TestDb other;
  auto r = detect_job(other.app(), other.pool(), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), kEngineMissing);
  // An unknown job is not an error: it has no photos, so the run succeeds with a total of zero.
  auto none = detect_job(app, db.pool(), 99);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->total_photos, 0u);
}

// The fixture's approved face (pattern 1 at (96, 160)) over a kit of (100, 150, 200), as a
// PNG so the colours arrive unchanged.
void write_kit_photo(const fs::path& path) {
  testing::write_png(path, testing::face_over_kit(100, 150, 200));
}

TEST_F(DetectJob, SamplesTheKitOfApprovedFaces) {
  write_kit_photo(dir / "kit.png");
  // Only subject 1 gets a category, and only photo 1 shows the kit, so a run can store one sample
  // at most.
  exec(
      fmt::format("INSERT INTO categories (id, organization_id, name) VALUES (5, 1, 'Blues');"
                  "UPDATE subjects SET category_id = 5 WHERE id = 1;"
                  "UPDATE job_photos SET file_path = '{}' WHERE id = 1;",
                  (dir / "kit.png").string()));
  struct Case {
    // Null means that the setting has no row. That gives the same result as "1": no samples.
    const char* boost_off;
    // Null again behaves like "1": the model stays off and the histogram is used.
    const char* model_off;
    // 6592200 is 0x6496c8, the kit (100, 150, 200) itself. 6854856 is 0x6898c8, or (104, 152,
    // 200): 100 lies in the bin 96 to 111 with centre 104, and 150 in 144 to 159 with centre 152.
    const char* colors;  // stored by this run
  };
  // The mean-colour model returns the kit itself; the histogram returns its bin's centre.
  for (const Case& c :
       {Case{"0", "0", "6592200 auto_approved -"}, Case{"0", "1", "6854856 auto_approved -"},
        Case{"0", nullptr, "6854856 auto_approved -"}, Case{"1", "0", ""},
        Case{nullptr, "0", ""}}) {
    SCOPED_TRACE(fmt::format("boost off {} model off {}", c.boost_off ? c.boost_off : "missing",
                             c.model_off ? c.model_off : "missing"));
    // Removes the samples of the case before and both settings, so that a null really means a
    // missing row and the inserts below meet no existing key.
    exec(
        "DELETE FROM category_color_samples;"
        "DELETE FROM settings WHERE key IN ('disable_team_color_boost_for_jobs', "
        "'disable_color_region_model_for_jobs')");
    if (c.boost_off)
      exec(
          fmt::format("INSERT INTO settings (key, value) VALUES "
                      "('disable_team_color_boost_for_jobs', '{}')",
                      c.boost_off));
    if (c.model_off)
      exec(
          fmt::format("INSERT INTO settings (key, value) VALUES "
                      "('disable_color_region_model_for_jobs', '{}')",
                      c.model_off));
    auto summary = detect_job(app, db.pool(), 1);
    ASSERT_TRUE(summary) << summary.error().chain();
    EXPECT_EQ(summary->auto_approved, 1u);
    // The sample's face_detection_id is null, so a stored colour does not point back to the
    // detection it came from.
    EXPECT_EQ(rows("SELECT color_rgb, source, IFNULL(face_detection_id, '-') FROM "
                   "category_color_samples WHERE category_id = 5"),
              c.colors);
  }
}

TEST_F(DetectJob, SamplesAreSkippedWithoutCategoryAndLostOnlyWhenTheInsertFails) {
  write_kit_photo(dir / "kit.png");
  // Sampling is switched on and the kit is visible, so the missing category of subject 1 is the
  // one reason why the first run stores nothing.
  exec(fmt::format(
      "INSERT INTO categories (id, organization_id, name) VALUES (5, 1, 'Blues');"
      "UPDATE job_photos SET file_path = '{}' WHERE id = 1;"
      "DELETE FROM settings WHERE key = 'disable_team_color_boost_for_jobs';"
      "INSERT INTO settings (key, value) VALUES ('disable_team_color_boost_for_jobs', '0');",
      (dir / "kit.png").string()));
  auto no_category = detect_job(app, db.pool(), 1);
  ASSERT_TRUE(no_category) << no_category.error().chain();
  EXPECT_EQ(no_category->auto_approved, 1u);
  EXPECT_EQ(rows("SELECT count(*) FROM category_color_samples"), "0");

  exec(
      "UPDATE subjects SET category_id = 5 WHERE id = 1;"
      "CREATE TRIGGER refuse_sample BEFORE INSERT ON category_color_samples "
      "BEGIN SELECT RAISE(ABORT, 'no samples today'); END;");
  // Unlike a refused face_detections row, a refused sample neither fails the run nor rolls the
  // photo back: the approval and the status stay.
  auto refused = detect_job(app, db.pool(), 1);
  ASSERT_TRUE(refused) << refused.error().chain();
  EXPECT_EQ(refused->auto_approved, 1u);
  EXPECT_EQ(rows("SELECT count(*) FROM category_color_samples"), "0");
  EXPECT_EQ(rows("SELECT status FROM job_photos WHERE id = 1"), "matched");
}

TEST_F(DetectJob, AnUnreadableAnalysisImageSkipsOnlyItsSamples) {
  exec(
      "INSERT INTO categories (id, organization_id, name) VALUES (5, 1, 'Blues');"
      "UPDATE subjects SET category_id = 5 WHERE id = 1;");
  // Subject 1 has a category here, so a sample would be stored if the image could be read. This
  // path does not exist; the next file exists but does not decode.
  sample_kit_colors(db.pool(), dir / "gone.png", {{1, 0.1, 0.1, 0.1, 0.1}}, nullptr);
  testing::write_file(dir / "text.png", "not a picture");
  sample_kit_colors(db.pool(), dir / "text.png", {{1, 0.1, 0.1, 0.1, 0.1}}, nullptr);
  EXPECT_EQ(rows("SELECT count(*) FROM category_color_samples"), "0");
  // A face at the bottom edge has no chest; the one above it still gives its sample.
  write_kit_photo(dir / "kit.png");
  // The first box ends at 0.95 + 0.05 = 1.0, which leaves no room below it. It comes first on
  // purpose: sampling must go on to the second box, which ends at 0.30. With no model passed the
  // colour is the histogram's.
  sample_kit_colors(db.pool(), dir / "kit.png",
                    {{1, 0.15, 0.95, 0.05, 0.05}, {1, 0.15, 0.25, 0.05, 0.05}}, nullptr);
  EXPECT_EQ(rows("SELECT color_rgb FROM category_color_samples"), "6854856");
}

TEST(DetectExecutor, SeventhStartsOnlyAfterOneFinishes) {
  Runtime runtime;
  std::vector<PhotoToDo> photos;
  for (int i = 0; i < 7; ++i) photos.push_back({i + 1, fmt::format("/p{}.jpg", i)});
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  bool release = false;
  // Runs on the executor's threads. Photos 1 to 6 block until released. Photo 7 does not wait, so
  // if it were started too early it would finish at once and the first outcome would be handled
  // with 7 started.
  auto task = [&](const PhotoToDo& p) {
    std::unique_lock lock(m);
    ++started;
    cv.notify_all();
    // Waiting gives up the mutex, so the other tasks can get in and count themselves.
    cv.wait(lock, [&] { return release || p.photo_id == 7; });
    if (p.photo_id == 3) throw std::runtime_error("boom");
    return PhotoDetectOutcome{p.file_path, p.photo_id, face::FaceAnalysis{}};
  };
  std::vector<std::string> handled;
  int started_when_first_handled = -1;
  std::thread run([&] {
    // The executor returns after the last outcome is handled, so it needs its own thread while the
    // test thread decides when to release the tasks.
    auto status = run_photo_tasks(runtime, photos, kPhotosInFlight, task,
                                  [&](PhotoDetectOutcome o) -> Status {
                                    std::lock_guard lock(m);
                                    // Records the count at the first outcome, with -1 for not yet
                                    // seen. It must be 6: the handler runs before the freed place
                                    // goes to photo 7.
                                    if (started_when_first_handled < 0)
                                      started_when_first_handled = started;
                                    // A failed task is kept as its error text and a good one as
                                    // its path, so one list shows both.
                                    handled.push_back(std::holds_alternative<std::string>(o.result)
                                                          ? std::get<std::string>(o.result)
                                                          : o.file_path);
                                    return {};
                                  });
    EXPECT_TRUE(status);
  });
  {
    std::unique_lock lock(m);
    // Goes on once six tasks are started and blocked, so nothing has finished before the release.
    cv.wait(lock, [&] { return started == 6; });
    release = true;
    cv.notify_all();
  }
  run.join();
  EXPECT_EQ(started_when_first_handled, 6);
  EXPECT_EQ(started, 7);
  ASSERT_EQ(handled.size(), 7u);
  // The exception of photo 3 becomes an ordinary failed outcome. The other six are still handled,
  // and the executor itself reports success.
  EXPECT_EQ(std::count(handled.begin(), handled.end(), "detection worker panicked: boom"), 1);
}

}  // namespace
}  // namespace quillmar::processing
