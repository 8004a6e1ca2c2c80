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
#include "services/harness_process.h"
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

TEST(DetectHarness, ApprovesTheSubjectAndReportsEachPhoto) {
  if (!fs::exists(testing::harness_binary())) GTEST_SKIP() << "harness not built";
  TempDir dir;
  testing::write_file(dir / "head.jpg", face_jpeg(288, 288, 1));
  testing::write_file(dir / "same.jpg", face_jpeg(96, 160, 1));
  testing::write_file(dir / "other.jpg", face_jpeg(416, 416, 2));

  ::setenv("QUILLMAR_MODELS_DIR", testing::generated_models_dir().c_str(), 1);
  AppHandle app(AppPaths{dir / "x", dir / "y", dir / "z", dir / "t"});
  auto engine = face::LocalEngine::load(app);
  testing::HarnessProcess h(dir / "data", dir / "cache");
  ::unsetenv("QUILLMAR_MODELS_DIR");
  ASSERT_TRUE(engine) << engine.error().display();
  ASSERT_TRUE(h.ready());
  auto head = face::analyze_photo_file(**engine, dir / "head.jpg", true);
  ASSERT_TRUE(head && head->face_count == 1);
  auto blob = *face::encode_embedding_blob(head->faces[0].embedding);
  {
    auto conn = db::Connection::open(dir / "data" / "harrowick-local.db", db::kWriterFlags);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec(fmt::format(R"SQL(
INSERT INTO organizations (id, name) VALUES (1, 'O');
INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES (1, 'a', 'Ann', 1);
INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'J', 'Day', 1);
INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (1, 1, 'a');
INSERT INTO job_photos (id, job_id, file_path) VALUES (1, 1, '{}'), (2, 1, '{}');
)SQL",
                                       (dir / "same.jpg").string(), (dir / "other.jpg").string())));
    ASSERT_TRUE(conn->exec_params(
        "INSERT INTO face_embeddings (subject_id, embedding, source_image_path, model_version) "
        "VALUES (1, ?1, ?2, ?3)",
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(blob.data()), blob.size()),
        (dir / "head.jpg").string(), (*engine)->model_version()));
  }
  // The stream may connect after the first run's events, so the run repeats (a re-run gives
  // the same answer) until its last event is heard.
  auto events = h.events();
  bool heard = false;
  for (int i = 0; i < 5 && !heard; ++i) {
    auto [code, r] = h.invoke("processing_detect_job", {{"jobId", 1}});
    ASSERT_EQ(code, 200) << r.dump();
    EXPECT_EQ(
        r.dump(),
        R"({"total_photos":2,"processed":2,"errored":0,"faces_total":2,"auto_approved":1,"review":0,"unmatched":1})");
    heard = events->wait_for(
        "event: detection-progress\ndata: {\"job_id\":1,\"total\":2,\"completed\":2",
        std::chrono::seconds(2));
  }
  EXPECT_TRUE(heard);
  auto conn = db::Connection::open(dir / "data" / "harrowick-local.db", db::kReaderFlags);
  ASSERT_TRUE(conn);
  auto tags =
      conn->query_all("SELECT photo_id || ':' || subject_id || ':' || source FROM photo_subjects",
                      [](db::Statement& s) { return s.text(0); });
  ASSERT_TRUE(tags);
  EXPECT_EQ(*tags, (std::vector<std::string>{"1:1:auto_approved"}));

  auto [bad_code, bad] = h.invoke("processing_detect_job", Json::object());
  EXPECT_NE(bad_code, 200);
  EXPECT_EQ(bad["error"],
            "invalid args `jobId` for command `processing_detect_job`: command "
            "processing_detect_job missing required key jobId");
}

// One run per colour setting through the harness: each stores one sample per approved face in
// the subject's team, from the colour model when it is on and from the histogram otherwise.
TEST(DetectHarness, StoresKitColourSamplesOfApprovedFaces) {
  if (!fs::exists(testing::harness_binary())) GTEST_SKIP() << "harness not built";
  TempDir dir;
  testing::write_file(dir / "head.jpg", face_jpeg(288, 288, 1));
  // The subject's face at (96, 160) over a kit of (100, 150, 200).
  image::RgbPixels px{640, 640, std::vector<uint8_t>(640 * 640 * 3, 0)};
  for (uint32_t y = 192; y < 640; ++y)
    for (uint32_t x = 0; x < 640; ++x) {
      uint8_t* p = &px.data[(size_t(y) * 640 + x) * 3];
      p[0] = 100, p[1] = 150, p[2] = 200;
    }
  for (uint32_t y = 160; y < 192; ++y)
    for (uint32_t x = 96; x < 128; ++x) {
      const bool stripe = ((x - 96) * 8 / 32 + 1) % 2 == 1;
      for (int c = 0; c < 3; ++c) px.data[(size_t(y) * 640 + x) * 3 + c] = stripe ? 200 : 255;
    }
  testing::write_png(dir / "kit.png", px);

  ::setenv("QUILLMAR_MODELS_DIR", testing::generated_models_dir().c_str(), 1);
  AppHandle app(AppPaths{dir / "x", dir / "y", dir / "z", dir / "t"});
  auto engine = face::LocalEngine::load(app);
  testing::HarnessProcess h(dir / "data", dir / "cache");
  ::unsetenv("QUILLMAR_MODELS_DIR");
  ASSERT_TRUE(engine) << engine.error().display();
  ASSERT_TRUE(h.ready());
  auto head = face::analyze_photo_file(**engine, dir / "head.jpg", true);
  ASSERT_TRUE(head && head->face_count == 1);
  auto blob = *face::encode_embedding_blob(head->faces[0].embedding);
  auto conn = db::Connection::open(dir / "data" / "harrowick-local.db", db::kWriterFlags);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->exec(fmt::format(R"SQL(
INSERT INTO organizations (id, name) VALUES (1, 'O');
INSERT INTO categories (id, organization_id, name) VALUES (5, 1, 'Blues');
INSERT INTO subjects (id, external_id, display_name, organization_id, category_id) VALUES (1, 'a', 'Ann', 1, 5);
INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'J', 'Day', 1);
INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (1, 1, 'a');
INSERT INTO job_photos (id, job_id, file_path) VALUES (1, 1, '{}');
DELETE FROM settings WHERE key IN ('disable_team_color_boost_for_jobs', 'disable_color_region_model_for_jobs');
INSERT INTO settings (key, value) VALUES ('disable_team_color_boost_for_jobs', '0');
)SQL",
                                     (dir / "kit.png").string())));
  ASSERT_TRUE(conn->exec_params(
      "INSERT INTO face_embeddings (subject_id, embedding, source_image_path, model_version) "
      "VALUES (1, ?1, ?2, ?3)",
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(blob.data()), blob.size()),
      (dir / "head.jpg").string(), (*engine)->model_version()));
  for (const char* model_off : {"0", "1"}) {
    ASSERT_TRUE(
        conn->exec_params("INSERT OR REPLACE INTO settings (key, value) VALUES "
                          "('disable_color_region_model_for_jobs', ?1)",
                          model_off));
    auto [code, r] = h.invoke("processing_detect_job", {{"jobId", 1}});
    ASSERT_EQ(code, 200) << r.dump();
    EXPECT_EQ(r["auto_approved"], 1);
  }
  auto samples = conn->query_all(
      "SELECT category_id || ':' || printf('%06x', color_rgb) || ':' || source || ':' || "
      "IFNULL(face_detection_id, '-') FROM category_color_samples ORDER BY id",
      [](db::Statement& s) { return s.text(0); });
  ASSERT_TRUE(samples);
  EXPECT_EQ(*samples,
            (std::vector<std::string>{"5:6496c8:auto_approved:-", "5:6898c8:auto_approved:-"}));
}

}  // namespace
}  // namespace quillmar
