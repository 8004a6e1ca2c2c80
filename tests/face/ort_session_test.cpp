/*
 * Exercises the thin layer over ONNX Runtime with generated models: create a session, wrap a float
 * buffer with its shape, run, and read outputs by index. The runtime must be initialised before
 * the first session, which models() sees to, so tests take their paths from it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "face/ort/ort.h"
#include "support/models.h"

namespace quillmar::face::ort {
namespace {

namespace fs = std::filesystem;

// The static runs its initialiser once per process, so the runtime is set up a single time however
// many tests ask.
const fs::path& models() {
  static const fs::path dir = [] {
    const fs::path& d = testing::generated_models_dir();
    auto ready = init_runtime(d / "libonnxruntime.so");
    EXPECT_TRUE(ready) << ready.error().chain();
    return d;
  }();
  return dir;
}

// Returns null on failure, because ASSERT cannot be used in a function with a result; callers
// assert on the pointer.
std::unique_ptr<Session> open(const std::string& file) {
  auto s = Session::create(models() / file);
  EXPECT_TRUE(s) << file << ": " << (s ? "" : s.error().chain());
  return s ? std::move(*s) : nullptr;
}

TEST(OrtSession, RecognizerAnswersCodesThatFollowThePixels) {
  auto session = open("adaface_ir101_ft_v5.onnx");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->output_names(), std::vector<std::string>{"embedding"});
  auto code_of = [&](float left, float right) {
    std::vector<float> input(3 * 112 * 112);
    // Values lie plane by plane in rows of 112, so i % 112 is the column: i = 168 gives 56, the
    // first of the right half.
    for (size_t i = 0; i < input.size(); ++i) input[i] = (i % 112) < 56 ? left : right;
    auto wrapped = Input::wrap(input, {1, 3, 112, 112});
    EXPECT_TRUE(wrapped);
    auto out = session->run(*wrapped);
    EXPECT_TRUE(out) << out.error().chain();
    auto t = out->read_float(0);
    EXPECT_TRUE(t) << t.error().chain();
    EXPECT_EQ(t->name, "embedding");
    EXPECT_EQ(t->shape, (std::vector<int64_t>{1, 512}));
    EXPECT_EQ(t->values.size(), 512u);
    return t->values;
  };
  auto a = code_of(-1, 1), b = code_of(1, -1), flat = code_of(0.5, 0.5);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, code_of(-1, 1));
  for (float v : flat) EXPECT_NEAR(v, 0.0f, 1e-4);  // the mean is taken out
}

TEST(OrtSession, DetectorHasNineHeadsInOrder) {
  auto session = open("scrfd_10g_bnkps.onnx");
  ASSERT_TRUE(session);
  std::vector<float> input(3 * 640 * 640, -1.0f);
  auto out = session->run(*Input::wrap(input, {1, 3, 640, 640}));
  ASSERT_TRUE(out) << out.error().chain();
  ASSERT_EQ(out->size(), 9u);
  EXPECT_EQ(out->name(0), "score_8");
  EXPECT_EQ(out->name(8), "kps_32");
  // Outputs are grouped by head, then stride, so index 2 is the stride 32 score: 2 anchors x 20 x
  // 20 cells = 800.
  auto score32 = out->read_float(2);
  ASSERT_TRUE(score32);
  EXPECT_EQ(score32->shape, (std::vector<int64_t>{1, 800, 1}));
}

TEST(OrtSession, ErrorsCarryTheRuntimeMessage) {
  auto session = open("variants/scrfd_int64.onnx");
  ASSERT_TRUE(session);
  std::vector<float> input(3 * 640 * 640);
  // The run itself succeeds; the wrong element type shows only when the tensor is read as float.
  auto out = session->run(*Input::wrap(input, {1, 3, 640, 640}));
  ASSERT_TRUE(out);
  auto bad = out->read_float(0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().outermost(), "output score_8 holds int64, not float32");

  std::vector<float> small(3 * 10 * 10);
  auto wrong = session->run(*Input::wrap(small, {1, 3, 10, 10}));
  ASSERT_FALSE(wrong);
  // The wording is the runtime's own, so only its presence is checked.
  EXPECT_FALSE(wrong.error().outermost().empty());

  auto missing = Session::create(models() / "absent.onnx");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().outermost().starts_with("reading ")) << missing.error().chain();
  EXPECT_EQ(shape_text(std::vector<int64_t>{1, 12800, 3}), "[1, 12800, 3]");
}

}  // namespace
}  // namespace quillmar::face::ort
