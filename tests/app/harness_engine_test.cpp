// The recognition engine through the harness: started on a generated models folder named by
// QUILLMAR_MODELS_DIR, the diagnostics report shows the engine it loaded at start-up.

#include <gtest/gtest.h>

#include <cstdlib>

#include "image/image.h"
#include "support/harness_process.h"
#include "support/models.h"
#include "support/temp_dir.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;
using testing::HarnessProcess;
using testing::TempDir;

// A small black JPEG with one bright 32-px square, as the browse cache would hold it.
void put_sample_thumb(const fs::path& cache) {
  image::RgbPixels px{320, 240, std::vector<uint8_t>(320 * 240 * 3, 0)};
  // Sets columns 32 to 47 of rows 48 to 63 to white, at three bytes a pixel: the first one, x 32
  // and y 48, starts at byte (48 * 320 + 32) * 3 = 46176.
  for (uint32_t y = 48; y < 64; ++y)
    for (uint32_t x = 32; x < 48; ++x)
      for (int c = 0; c < 3; ++c) px.data[(y * 320 + x) * 3 + c] = 255;
  auto jpeg = image::encode_jpeg(*image::image_from_rgb8(std::move(px)), 90);
  // ASSERT_TRUE returns without a value, so this helper must stay void; a failure leaves the
  // helper but not the test that called it.
  ASSERT_TRUE(jpeg);
  testing::write_file(cache / "browse-thumbs" / "sample.jpg", *jpeg);
}

// Each call gets fresh data and cache folders. The variable is set only around the construction of
// HarnessProcess, so later backends do not inherit it, and the sample is in place before the
// start. Checks here are EXPECT, as the function returns a value.
Json diagnostics_with_models(const fs::path& models, bool sample = false) {
  TempDir dir;
  if (sample) put_sample_thumb(dir / "cache");
  ::setenv("QUILLMAR_MODELS_DIR", models.c_str(), 1);
  HarnessProcess h(dir / "data", dir / "cache");
  ::unsetenv("QUILLMAR_MODELS_DIR");
  EXPECT_TRUE(h.ready());
  auto [code, r] = h.invoke("diagnostics_report");
  EXPECT_EQ(code, 200) << r.dump();
  return r;
}

TEST(HarnessEngine, DiagnosticsShowsTheLoadedEngine) {
  if (!fs::exists(testing::harness_binary())) GTEST_SKIP() << "harness not built";
  Json r = diagnostics_with_models(testing::generated_models_dir());
  EXPECT_EQ(r["engine_available"], true) << r.dump();
  EXPECT_EQ(r["engine_recognizer"], "adaface_ir101_ft_v5");
  EXPECT_EQ(r["engine_coreml"], true);
  EXPECT_EQ(r["engine_init_error"], nullptr);
  // The engine did load, but without a sample in the cache the self-test has nothing to run on.
  EXPECT_EQ(r["engine_selftest"], "(no sample image on disk — browse a folder first)");

  // With the runtime and the recognizer present but no detector, the whole engine counts as
  // unavailable, the recognizer included.
  TempDir no_detector;
  for (const char* f : {"libonnxruntime.so", "adaface_ir101_ft_v5.onnx"})
    testing::link_model(no_detector.path(), f);
  r = diagnostics_with_models(no_detector.path());
  EXPECT_EQ(r["engine_available"], false);
  EXPECT_EQ(r["engine_recognizer"], "(unavailable)");
  EXPECT_EQ(r["engine_init_error"],
            "model files not found in " + no_detector.path().string() +
                " — put them in the program's `models/` folder, or in the folder "
                "`$QUILLMAR_MODELS_DIR` names (`scripts/make-test-models <folder>` makes test "
                "models only, which recognise nobody)");
}

TEST(HarnessEngine, SelfTestRunsThePipelineOnTheSample) {
  if (!fs::exists(testing::harness_binary())) GTEST_SKIP() << "harness not built";
  Json r = diagnostics_with_models(testing::generated_models_dir(), true);
  EXPECT_EQ(r["engine_selftest"], "ran OK (detect + embed pipeline executed)") << r.dump();

  TempDir bad;
  for (const char* f : {"libonnxruntime.so", "adaface_ir101_ft_v5.onnx"})
    testing::link_model(bad.path(), f);
  // Puts the variant model under the detector's usual name, so the engine loads it as if it were
  // the normal one.
  testing::link_model(bad.path(), "variants/scrfd_two_buckets.onnx", "scrfd_10g_bnkps.onnx");
  r = diagnostics_with_models(bad.path(), true);
  // Loading succeeds; the mismatch, two bucket sizes where three are expected, shows only once the
  // self-test runs the model on the sample.
  EXPECT_EQ(r["engine_available"], true);
  EXPECT_EQ(r["engine_selftest"],
            "FAILED: expected 3 distinct stride bucket sizes, got [800, 3200]");
}

}  // namespace
}  // namespace quillmar
