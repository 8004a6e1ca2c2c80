// The jersey-number re-index on a real database with a generated jersey pair that reads "23":
// every outcome of the table, the order, the events and the organization filter; then the
// same command through the harness.

#include "processing/reindex_ocr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "face/local/loader.h"
#include "image/image.h"
#include "support/harness_process.h"
#include "support/models.h"
#include "support/test_db.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A dark 640 x 640 JPEG, with one bright 32-px grid cell (a face to the generated detector)
// when `face` is set.
std::string headshot_jpeg(bool face) {
  // The buffer starts all zero, so the photo is black until a cell is painted. The cell covers
  // columns 288 to 319 and rows 320 to 351, which is column 9 and row 10 of the 20 x 20 grid. It
  // must stay on multiples of 32, or the brightness would be shared between neighbouring cells.
  image::RgbPixels px{640, 640, std::vector<uint8_t>(640 * 640 * 3, 0)};
  if (face)
    for (uint32_t y = 320; y < 352; ++y)
      for (uint32_t x = 288; x < 320; ++x)
        for (int c = 0; c < 3; ++c) px.data[(size_t(y) * 640 + x) * 3 + c] = 255;
  return *image::encode_jpeg(*image::image_from_rgb8(std::move(px)), 95);
}

// The generated working set with the jersey pair that always reads "23".
fs::path jersey_models(TempDir& dir) {
  // The two jersey names are left out of the laid-out list so that they are free for the links
  // below. Each link puts a variant model under the plain name that the engine loads.
  fs::path m = dir / "models";
  testing::lay_out_models(
      m, {"libonnxruntime.so", "scrfd_10g_bnkps.onnx", "adaface_ir101_ft_v5.onnx"});
  testing::link_model(m, "variants/yolo_one_box.onnx", "jersey_yolo11n.onnx");
  testing::link_model(m, "variants/parseq_23.onnx", "jersey_parseq_v6.onnx");
  return m;
}

// Subjects of every outcome; `photos` holds the headshot files.
std::string subject_rows(const fs::path& photos) {
  // Writing the photos is a side effect of building the SQL, so a test must call this before it
  // re-indexes. The same folder has to be passed here and used in the expected messages, because
  // the paths end up in both.
  testing::write_file(photos / "face.jpg", headshot_jpeg(true));
  testing::write_file(photos / "blank.jpg", headshot_jpeg(false));
  testing::write_file(photos / "broken.jpg", "not a jpeg");
  // gone.jpg is named in a row but never written, so it stands for a reference whose file has
  // disappeared.
  const std::string face = (photos / "face.jpg").string(), blank = (photos / "blank.jpg").string(),
                    broken = (photos / "broken.jpg").string(),
                    gone = (photos / "gone.jpg").string();
  // The ids follow the names without regard to case; a plain byte order would put Bob, Dee, Fay
  // and Hal before ann. All rows start with the same old updated_at, so any write shows as a later
  // time. Fay's newest reference is the missing gone.jpg and the next one is face.jpg, so she can
  // get "23" only if the missing file is passed over.
  return R"SQL(
INSERT INTO organizations (id, name) VALUES (1, 'North'), (2, 'South');
INSERT INTO subjects (id, external_id, display_name, organization_id, thumbnail_path, jersey_number, updated_at) VALUES
  (1, 'a', 'ann', 1, ')SQL" +
         face + R"SQL(', '23', '2000-01-01 00:00:00'),
  (2, 'b', 'Bob', 1, NULL, NULL, '2000-01-01 00:00:00'),
  (3, 'c', 'cy', 1, ')SQL" +
         blank + R"SQL(', NULL, '2000-01-01 00:00:00'),
  (4, 'd', 'Dee', 1, NULL, NULL, '2000-01-01 00:00:00'),
  (5, 'e', 'eve', 1, '', NULL, '2000-01-01 00:00:00'),
  (6, 'f', 'Fay', 1, NULL, '9', '2000-01-01 00:00:00'),
  (7, 'g', 'gus', 1, ')SQL" +
         broken + R"SQL(', NULL, '2000-01-01 00:00:00'),
  (8, 'h', 'Hal', 2, ')SQL" +
         face + R"SQL(', NULL, '2000-01-01 00:00:00');
INSERT INTO face_embeddings (subject_id, embedding, source_image_path, created_at) VALUES
  (4, x'00', 'alternate:detection_id=5', '2026-01-01'),
  (6, x'00', NULL, '2025-01-01'),
  (6, x'00', ')SQL" +
         gone + R"SQL(', '2026-02-01'),
  (6, x'00', ')SQL" +
         face + R"SQL(', '2026-01-01');
)SQL";
}

// Payloads of the progress events, shared between the test and the event sink. Both sides take the
// mutex before touching the vector.
struct Events {
  std::mutex mutex;
  std::vector<Json> payloads;
};

// Checks one run three ways: by its summary, by its events in order, and by the rows left in the
// database. A second run then drops the organization filter.
TEST(ReindexOcr, EveryOutcomeInDisplayNameOrder) {
  testing::TestDb db;
  TempDir dir;
  {
    auto rows = db.pool().writer()->exec(subject_rows(dir / "photos"));
    ASSERT_TRUE(rows) << rows.error().chain();
  }
  AppHandle app = db.app();
  ::setenv("QUILLMAR_MODELS_DIR", jersey_models(dir).c_str(), 1);
  // The model folder is read from the environment during the load, so the variable is set only
  // around this call and does not leak into later tests.
  auto engine = face::LocalEngine::load(app);
  ::unsetenv("QUILLMAR_MODELS_DIR");
  ASSERT_TRUE(engine) << engine.error().display();
  // The re-index finds the engine through the app handle. Without this step every subject with a
  // source would fail, as the next test shows.
  app.manage(*engine);
  auto events = std::make_shared<Events>();
  // The lambda holds its own shared pointer, so the events live as long as the sink does. Events
  // with other names are dropped, which keeps the count below exact.
  app.set_event_sink([events](std::string_view name, const std::string& payload) {
    std::lock_guard lock(events->mutex);
    if (name == "reindex-ocr-progress") events->payloads.push_back(*parse_json(payload));
  });

  auto result = processing::reindex_jersey_numbers(app, db.pool(), 1);
  ASSERT_TRUE(result) << result.error().chain();
  // ann and Fay are updated, cy has no digits, Bob has no source, and Dee, eve and gus fail: 2 + 1
  // + 1 + 3 = 7. Hal belongs to organization 2 and is not in the total.
  EXPECT_EQ(result->to_json().dump(),
            R"({"total":7,"updated":2,"no_digits":1,"skipped_no_source":1,"errored":3})");

  const std::string unavailable = " — the on-device models are required";
  // Each entry is name, status, new number and message, in the order the events must arrive. A
  // nullptr becomes a JSON null, so the fields must be present and null, not missing.
  const std::vector<std::tuple<std::string, std::string, Json, Json>> expected = {
      {"ann", "updated", "23", nullptr},
      {"Bob", "skipped", nullptr,
       "No headshot source available (no embedding source path, no thumbnail)."},
      {"cy", "no_digits", nullptr, "No face detected in headshot."},
      {"Dee", "error", nullptr,
       "detect failed: local face engine unavailable for alternate:detection_id=5" + unavailable},
      {"eve", "error", nullptr, "detect failed: local face engine unavailable for " + unavailable},
      {"Fay", "updated", "23", nullptr},
      {"gus", "error", nullptr,
       "detect failed: local face engine unavailable for " +
           (dir / "photos" / "broken.jpg").string() + unavailable},
  };
  // The payloads are copied out under the lock, and the checks then run without holding it.
  std::vector<Json> payloads;
  {
    std::lock_guard lock(events->mutex);
    payloads = events->payloads;
  }
  // This has to stop the test on a mismatch, since the loop indexes payloads by the length of the
  // expected list.
  ASSERT_EQ(payloads.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const Json& e = payloads[i];
    const auto& [name, status, number, message] = expected[i];
    EXPECT_EQ(e["total"], 7);
    // The counter starts at 1 and also moves for skipped and failed subjects: Bob, who is skipped,
    // reports 2 of 7.
    EXPECT_EQ(e["completed"], i + 1);
    EXPECT_EQ(e["current_display_name"], name);
    EXPECT_EQ(e["status"], status) << name;
    EXPECT_EQ(e["new_jersey_number"], number) << name;
    EXPECT_EQ(e["error_message"], message) << name;
  }
  // Json keeps the order in which keys were added, and this pins the first one. Sorted keys would
  // begin with "completed".
  EXPECT_EQ(payloads[0].begin().key(), "total");

  // The timestamps share one text format, so comparing them as strings gives their time order; the
  // result is 1 for a row written since the insert and 0 for an untouched one.
  auto rows = db.pool().writer()->query_all(
      "SELECT id, IFNULL(jersey_number, '-'), updated_at > '2000-01-01 00:00:00' FROM subjects "
      "WHERE id IN (1, 6, 8) ORDER BY id",
      [](db::Statement& s) {
        return std::to_string(s.int64(0)) + " " + s.text(1) + " " + std::to_string(s.int64(2));
      });
  ASSERT_TRUE(rows);
  // The same number is written again (updated_at moves); other organizations are untouched.
  EXPECT_EQ(*rows, (std::vector<std::string>{"1 23 1", "6 23 1", "8 - 0"}));

  // Without an organization every subject is taken.
  auto all = processing::reindex_jersey_numbers(app, db.pool(), std::nullopt);
  ASSERT_TRUE(all);
  // Hal joins the seven from before, and his face photo makes him the third update.
  EXPECT_EQ(all->total, 8u);
  EXPECT_EQ(all->updated, 3u);
}

// The plain test app has no engine registered. Bob is still skipped, because a missing source is
// noticed without one, while cy moves from "no digits" to an error: 7 - 1 = 6 errors.
TEST(ReindexOcr, WithoutAnEngineEverySourcedSubjectFails) {
  testing::TestDb db;
  TempDir dir;
  {
    auto rows = db.pool().writer()->exec(subject_rows(dir / "photos"));
    ASSERT_TRUE(rows) << rows.error().chain();
  }
  auto result = processing::reindex_jersey_numbers(db.app(), db.pool(), 1);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->skipped_no_source, 1u);
  EXPECT_EQ(result->errored, 6u);

  // A selection that cannot run fails the command before any subject.
  ASSERT_TRUE(db.pool().writer()->exec("DROP TABLE face_embeddings"));
  auto failed = processing::reindex_jersey_numbers(db.app(), db.pool(), 1);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().outermost().find("no such table: face_embeddings"), std::string::npos);
}

TEST(ReindexOcr, ThroughTheHarness) {
  if (!fs::exists(testing::harness_binary())) GTEST_SKIP() << "harness not built";
  TempDir dir;
  ::setenv("QUILLMAR_MODELS_DIR", jersey_models(dir).c_str(), 1);
  // The child process takes its environment when it starts, so the variable is needed only while
  // this object is constructed.
  testing::HarnessProcess h(dir / "data", dir / "cache");
  ::unsetenv("QUILLMAR_MODELS_DIR");
  ASSERT_TRUE(h.ready());
  {
    // The rows go straight into the database file the harness is using. This must wait until the
    // harness is ready, and the connection closes at the end of the block, before the first
    // command.
    auto conn = db::Connection::open(dir / "data" / "harrowick-local.db", db::kWriterFlags);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec(subject_rows(dir / "photos")));
  }
  // The stream may connect after the first run's events, so the run repeats (it writes the
  // same numbers again) until its last event is heard.
  auto events = h.events();
  bool heard = false;
  // At most five runs with a wait of two seconds each, so a stream that never delivers fails the
  // test after about ten seconds of waiting instead of hanging.
  for (int i = 0; i < 5 && !heard; ++i) {
    auto [code, r] = h.invoke("processing_reindex_jersey_numbers", {{"organizationId", 1}});
    ASSERT_EQ(code, 200) << r.dump();
    // The counts are the same on each repeat, because writing an unchanged number still counts as
    // an update.
    EXPECT_EQ(r.dump(),
              R"({"total":7,"updated":2,"no_digits":1,"skipped_no_source":1,"errored":3})");
    // gus is the last name in organization 1, so hearing his event means the run's stream was
    // followed to its end.
    heard = events->wait_for("\"current_display_name\":\"gus\"", std::chrono::seconds(2));
  }
  EXPECT_TRUE(heard);
  auto conn = db::Connection::open(dir / "data" / "harrowick-local.db", db::kReaderFlags);
  ASSERT_TRUE(conn);
  // Fay began with "9", so "23" here proves that the harness stored the new number and did not
  // just report it.
  auto number = conn->query_one("SELECT jersey_number FROM subjects WHERE id = 6",
                                [](db::Statement& s) { return s.text(0); });
  ASSERT_TRUE(number);
  EXPECT_EQ(*number, "23");

  // A number sent as a string is refused, not converted, and the error names the argument, the
  // command and the expected type.
  auto [bad_code, bad] = h.invoke("processing_reindex_jersey_numbers", {{"organizationId", "1"}});
  EXPECT_NE(bad_code, 200);
  EXPECT_EQ(
      bad.dump(),
      R"({"error":"invalid args `organizationId` for command `processing_reindex_jersey_numbers`: invalid type: string \"1\", expected i64"})");
}

}  // namespace
}  // namespace quillmar
