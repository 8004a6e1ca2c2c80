// processing_detect_job through the harness: rows inserted into the data folder's database,
// the generated models, one subject's face approved and tagged, a stranger left unmatched, and
// one "detection-progress" per photo over /events.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "db/pool.h"
#include "face/cosine.h"
#include "face/local/loader.h"
#include "face/local/pipeline.h"
#include "image/image.h"
#include "support/harness_process.h"
#include "support/models.h"
#include "support/photo_fixtures.h"
#include "support/temp_dir.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string face_jpeg(uint32_t x0, uint32_t y0, uint8_t pattern) {
  image::RgbPixels px{640, 640, std::vector<uint8_t>(640 * 640 * 3, 0)};
  for (uint32_t y = y0; y < y0 + 32; ++y)
    for (uint32_t x = x0; x < x0 + 32; ++x) {
      const bool stripe = pattern && ((x - x0) * 8 / 32 + pattern) % 2 == 1;
      for (int c = 0; c < 3; ++c) px.data[(size_t(y) * 640 + x) * 3 + c] = stripe ? 200 : 255;
    }
  return *image::encode_jpeg(*image::image_from_rgb8(std::move(px)), 95);
}

// The harness over a fresh data folder, the generated models (colour model included) and
// subject 1's headshot reference; each test adds its own rows.
class DetectHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(testing::harness_binary())) GTEST_SKIP() << "harness not built";
    testing::write_file(dir / "head.jpg", face_jpeg(288, 288, 1));
    ::setenv("QUILLMAR_MODELS_DIR", testing::generated_models_dir().c_str(), 1);
    AppHandle app(AppPaths{dir / "x", dir / "y", dir / "z", dir / "t"});
    auto engine = face::LocalEngine::load(app);
    h = std::make_unique<testing::HarnessProcess>(dir / "data", dir / "cache");
    ::unsetenv("QUILLMAR_MODELS_DIR");
    ASSERT_TRUE(engine) << engine.error().display();
    ASSERT_TRUE(h->ready());
    auto head = face::analyze_photo_file(**engine, dir / "head.jpg", true);
    ASSERT_TRUE(head && head->face_count == 1);
    auto blob = *face::encode_embedding_blob(head->faces[0].embedding);
    auto opened = db::Connection::open(dir / "data" / "harrowick-local.db", db::kWriterFlags);
    ASSERT_TRUE(opened);
    conn = std::move(*opened);
    exec(R"SQL(
INSERT INTO organizations (id, name) VALUES (1, 'O');
INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES (1, 'a', 'Ann', 1);
INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'J', 'Day', 1);
INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (1, 1, 'a');
)SQL");
    ASSERT_TRUE(conn.exec_params(
        "INSERT INTO face_embeddings (subject_id, embedding, source_image_path, model_version) "
        "VALUES (1, ?1, ?2, ?3)",
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(blob.data()), blob.size()),
        (dir / "head.jpg").string(), (*engine)->model_version()));
  }
  void exec(const std::string& sql) {
    auto r = conn.exec(sql);
    ASSERT_TRUE(r) << r.error().chain();
  }
  std::vector<std::string> texts(const std::string& sql) {
    auto r = conn.query_all(sql, [](db::Statement& s) { return s.text(0); });
    EXPECT_TRUE(r);
    return r ? *r : std::vector<std::string>{};
  }

  TempDir dir;
  std::unique_ptr<testing::HarnessProcess> h;
  db::Connection conn;
};

TEST_F(DetectHarness, ApprovesTheSubjectAndReportsEachPhoto) {
  testing::write_file(dir / "same.jpg", face_jpeg(96, 160, 1));
  testing::write_file(dir / "other.jpg", face_jpeg(416, 416, 2));
  exec(fmt::format(
      "INSERT INTO job_photos (id, job_id, file_path) VALUES (1, 1, '{}'), (2, 1, '{}')",
      (dir / "same.jpg").string(), (dir / "other.jpg").string()));
  // The stream may connect after the first run's events, so the run repeats (a re-run gives
  // the same answer) until its last event is heard.
  auto events = h->events();
  bool heard = false;
  for (int i = 0; i < 5 && !heard; ++i) {
    auto [code, r] = h->invoke("processing_detect_job", {{"jobId", 1}});
    ASSERT_EQ(code, 200) << r.dump();
    EXPECT_EQ(
        r.dump(),
        R"({"total_photos":2,"processed":2,"errored":0,"faces_total":2,"auto_approved":1,"review":0,"unmatched":1})");
    heard = events->wait_for(
        "event: detection-progress\ndata: {\"job_id\":1,\"total\":2,\"completed\":2",
        std::chrono::seconds(2));
  }
  EXPECT_TRUE(heard);
  EXPECT_EQ(texts("SELECT photo_id || ':' || subject_id || ':' || source FROM photo_subjects"),
            (std::vector<std::string>{"1:1:auto_approved"}));

  auto [bad_code, bad] = h->invoke("processing_detect_job", Json::object());
  EXPECT_NE(bad_code, 200);
  EXPECT_EQ(bad["error"],
            "invalid args `jobId` for command `processing_detect_job`: command "
            "processing_detect_job missing required key jobId");
}

// One run per colour-model setting: each stores one sample per approved face in the subject's
// team, from the colour model when it is on and from the histogram otherwise.
TEST_F(DetectHarness, StoresKitColourSamplesOfApprovedFaces) {
  testing::write_png(dir / "kit.png", testing::face_over_kit(100, 150, 200));
  exec(fmt::format(R"SQL(
INSERT INTO categories (id, organization_id, name) VALUES (5, 1, 'Blues');
UPDATE subjects SET category_id = 5 WHERE id = 1;
INSERT INTO job_photos (id, job_id, file_path) VALUES (1, 1, '{}');
INSERT OR REPLACE INTO settings (key, value) VALUES ('disable_team_color_boost_for_jobs', '0');
)SQL",
                   (dir / "kit.png").string()));
  for (const char* model_off : {"0", "1"}) {
    exec(
        fmt::format("INSERT OR REPLACE INTO settings (key, value) VALUES "
                    "('disable_color_region_model_for_jobs', '{}')",
                    model_off));
    auto [code, r] = h->invoke("processing_detect_job", {{"jobId", 1}});
    ASSERT_EQ(code, 200) << r.dump();
    EXPECT_EQ(r["auto_approved"], 1);
  }
  EXPECT_EQ(texts("SELECT category_id || ':' || printf('%06x', color_rgb) || ':' || source || "
                  "':' || IFNULL(face_detection_id, '-') FROM category_color_samples ORDER BY id"),
            (std::vector<std::string>{"5:6496c8:auto_approved:-", "5:6898c8:auto_approved:-"}));
}

}  // namespace
}  // namespace quillmar
