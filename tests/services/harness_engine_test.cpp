// The recognition engine through the harness: started on a generated models folder named by
// QUILLMAR_MODELS_DIR, the diagnostics report shows the engine it loaded at start-up.

#include <gtest/gtest.h>

#include <cstdlib>

#include "services/harness_process.h"
#include "support/models.h"
#include "support/temp_dir.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;
using testing::HarnessProcess;
using testing::TempDir;

// Runs one harness against the given models folder and returns its report. The variable is set
// only around the constructor, so it does not leak into later tests. The folder is declared before
// the process and so is destroyed after it.
Json diagnostics_with_models(const fs::path& models) {
  TempDir dir;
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

  // Has the runtime library and the recognizer but no detector. A partial set must leave the
  // engine unavailable with a stated reason, while the report itself still answers 200.
  TempDir no_detector;
  for (const char* f : {"libonnxruntime.so", "adaface_ir101_ft_v5.onnx"})
    testing::link_model(no_detector.path(), f);
  r = diagnostics_with_models(no_detector.path());
  EXPECT_EQ(r["engine_available"], false);
  EXPECT_EQ(r["engine_recognizer"], "(unavailable)");
  EXPECT_EQ(r["engine_init_error"],
            "model files not found — run `scripts/make-test-models <folder>`");
}

}  // namespace
}  // namespace quillmar
