// The detection job with the generated jersey models, which read nothing, so every photo goes
// to the OCR sidecar found at the program's path: our Tesseract sidecar six photos at a time,
// and a stand-in that hangs on some photos.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "core/log.h"
#include "face/local/loader.h"
#include "face/local/vision_ocr.h"
#include "platform/process.h"
#include "processing/detect/detect_job.h"
#include "support/models.h"
#include "support/photo_fixtures.h"
#include "support/test_db.h"

namespace quillmar::processing {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr std::string_view kJerseyTarget = "quillmar_desktop_lib::face::local::jersey_detector";
constexpr std::string_view kDetectTarget = "quillmar_desktop_lib::processing::detect";

class DetectJerseySidecar : public ::testing::Test {
 protected:
  void SetUp() override {
    convert_ = platform::find_on_path("convert");
    if (!convert_) GTEST_SKIP() << "ImageMagick convert not installed";
    log::init("info", "never");
    log::set_sink([this](log::Level level, std::string_view target, std::string_view message) {
      if (target != kJerseyTarget && target != kDetectTarget) return;
      std::lock_guard lock(mutex_);
      lines_.push_back(fmt::format("{} {}", log::level_name(level), message));
    });
  }
  void TearDown() override {
    log::set_sink(nullptr);
    log::init("warn", "never");
    face::set_vision_ocr_timeout_for_testing(std::nullopt);
    ::unsetenv(face::kOcrThreadLimitVariable);
  }

  fs::path sidecar_path() const {
    return dir_ / "program" / "binaries" / "vantal-vision-ocr" / "vantal-vision-ocr";
  }

  // The engine of the generated working set, with whatever sits at the sidecar path now.
  void load_engine() {
    AppPaths paths{db_.dir().path(), dir_ / "cache", dir_ / "program", dir_ / "tmp"};
    app_ = AppHandle(paths);
    app_.manage(db_.shared_pool());
    ::setenv("QUILLMAR_MODELS_DIR", testing::generated_models_dir().c_str(), 1);
    auto loaded = face::LocalEngine::load(app_);
    ::unsetenv("QUILLMAR_MODELS_DIR");
    ASSERT_TRUE(loaded) << loaded.error().display();
    ASSERT_TRUE((*loaded)->has_jersey_models());
    ASSERT_TRUE((*loaded)->ocr_sidecar_path());
    app_.manage(*loaded);
    app_.set_event_sink([this](std::string_view name, const std::string& payload) {
      std::lock_guard lock(mutex_);
      if (name == "detection-progress") statuses_.push_back(parse_json(payload)->dump());
    });
  }

  // A grey 640 x 640 photo with one face of the generated detector (a white cell at
  // (288, 160)) and "23" in black below it, copied under each name as a job photo.
  void add_photos(const std::vector<std::string>& names) {
    const fs::path first = dir_ / "photos" / "template.png";
    fs::create_directories(first.parent_path());
    auto made = platform::run_process(
        convert_->string(),
        {"-size", "640x640", "xc:gray60", "-fill", "white", "-draw", "rectangle 288,160 319,191",
         "-font", "DejaVu-Sans-Bold", "-pointsize", "64", "-fill", "black", "-annotate", "+280+300",
         "23", first.string()});
    ASSERT_TRUE(made && made->success()) << (made ? made->stderr_text : made.error().chain());
    std::string sql =
        "INSERT INTO jobs (id, external_id, name, organization_id) VALUES "
        "(1, 'J', 'Day', 1);";
    for (const auto& name : names) {
      const fs::path photo = dir_ / "photos" / (name + ".png");
      fs::copy_file(first, photo);
      sql += fmt::format("INSERT INTO job_photos (job_id, file_path) VALUES (1, '{}');",
                         photo.string());
    }
    auto done =
        db_.pool().writer()->exec("INSERT INTO organizations (id, name) VALUES (1, 'O');" + sql);
    ASSERT_TRUE(done) << done.error().chain();
  }

  std::vector<std::string> lines_matching(std::string_view part) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& l : lines_)
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }

  testing::TestDb db_;
  TempDir dir_;
  std::optional<fs::path> convert_;
  AppHandle app_{AppPaths{}};
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::string> statuses_;
};

TEST_F(DetectJerseySidecar, TheRealSidecarReadsEveryPhotoSixAtATime) {
  const fs::path built =
      fs::path(QUILLMAR_BINARY_DIR) / "binaries" / "vantal-vision-ocr" / "vantal-vision-ocr";
  if (!fs::exists(built)) GTEST_SKIP() << "sidecar not built";
  fs::create_directories(sidecar_path().parent_path());
  fs::create_symlink(built, sidecar_path());
  load_engine();
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) names.push_back(fmt::format("p{:02}", i));
  add_photos(names);

  auto summary = detect_job(app_, db_.pool(), 1);
  ASSERT_TRUE(summary) << summary.error().chain();
  EXPECT_EQ(summary->processed, 12u);
  EXPECT_EQ(summary->faces_total, 12u);
  // Every run answered in time, and its number reached the face above it.
  EXPECT_EQ(lines_matching("vision_ocr fallback: persons=0 text_obs=1 accepted=1").size(), 12u);
  EXPECT_EQ(lines_matching("vision_ocr fallback failed"), std::vector<std::string>{});
  EXPECT_EQ(testing::query_rows(db_.pool(),
                                "SELECT count(*), group_concat(DISTINCT ocr_number) "
                                "FROM face_detections"),
            "12 23");
  EXPECT_EQ(lines_matching(": finished — "),
            std::vector<std::string>{"INFO detect_job 1: finished — processed=12 errored=0 "
                                     "faces=12 jersey_read_failed=0"});
}

TEST_F(DetectJerseySidecar, AHangingSidecarIsKilledCountedAndTheJobCompletes) {
  // Hangs on the "hang" photos; answers nothing found on the others, but only when it was
  // given one OCR thread, whatever the program's own environment says.
  ::setenv(face::kOcrThreadLimitVariable, "4", 1);
  testing::write_file(sidecar_path(), R"(#!/bin/sh
case "$1" in *hang*) exec sleep 30 ;; esac
[ "$OMP_THREAD_LIMIT" = 1 ] || { echo "threads: $OMP_THREAD_LIMIT" >&2; exit 1; }
echo '{"persons":[],"observations":[]}'
)");
  ::chmod(sidecar_path().c_str(), 0755);
  face::set_vision_ocr_timeout_for_testing(std::chrono::milliseconds(400));
  load_engine();
  const std::vector<std::string> names{"a1", "hang2", "a3", "hang4", "a5", "a6", "hang7"};
  add_photos(names);

  auto summary = detect_job(app_, db_.pool(), 1);
  ASSERT_TRUE(summary) << summary.error().chain();
  EXPECT_EQ(
      summary->to_json().dump(),
      R"({"total_photos":7,"processed":7,"errored":0,"faces_total":7,"auto_approved":0,"review":0,"unmatched":7})");
  std::vector<std::string> warned;
  for (const auto& name : {"hang2", "hang4", "hang7"})
    warned.push_back(
        fmt::format("WARN vision_ocr fallback failed for {}: vision_ocr exit killed after 400 ms: ",
                    (dir_ / "photos" / (std::string(name) + ".png")).string()));
  auto failed = lines_matching("vision_ocr fallback failed");
  std::sort(failed.begin(), failed.end());
  EXPECT_EQ(failed, warned);
  EXPECT_EQ(lines_matching(": finished — "),
            std::vector<std::string>{"WARN detect_job 1: finished — processed=7 errored=0 "
                                     "faces=7 jersey_read_failed=3"});
  // The events keep their shape: a lost jersey reading is still an analysed photo.
  std::lock_guard lock(mutex_);
  ASSERT_EQ(statuses_.size(), 7u);
  for (const auto& s : statuses_) {
    EXPECT_NE(s.find(R"("current_status":"ok","error_message":null)"), std::string::npos) << s;
  }
}

}  // namespace
}  // namespace quillmar::processing
