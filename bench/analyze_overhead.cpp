// What the photo analysis adds around its two model runs. On a 640x480 JPEG with one face and
// the costed generated models it times, alternating in rounds:
//   (a) the detector and recognizer sessions alone, on tensors packed beforehand;
//   (b) the analysis of the decoded photo (letterbox, pack, heads, align, focus, embed).
// Target: (b) <= 1.10 x (a). The decode is timed apart: analyze_faces on the JPEG bytes, and
// the decode of the 640x480 and of a 24 MP JPEG.
//
//   bench_analyze_overhead [models folder with costed/]   (default: generated)

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "face/local/pipeline.h"
#include "image/image.h"
#include "platform/process.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace quillmar;

constexpr int kRounds = 15;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_analyze_overhead: %s\n", what.c_str());
  std::exit(1);
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string jpeg_with_square(uint32_t w, uint32_t h, uint32_t x0, uint32_t y0, uint32_t side) {
  image::RgbPixels px{w, h, std::vector<uint8_t>(size_t(w) * h * 3, 30)};
  for (uint32_t y = y0; y < y0 + side && y < h; ++y)
    for (uint32_t x = x0; x < x0 + side && x < w; ++x)
      for (int c = 0; c < 3; ++c) px.data[(size_t(y) * w + x) * 3 + c] = 255;
  auto img = image::image_from_rgb8(std::move(px));
  if (!img) die(img.error().chain());
  auto jpeg = image::encode_jpeg(*img, 90);
  if (!jpeg) die(jpeg.error().chain());
  return *jpeg;
}

void run_once(face::LockedSession& session, std::vector<float>& tensor, int64_t side) {
  session.with([&](face::ort::Session& s) {
    auto input = face::ort::Input::wrap(tensor, {1, 3, side, side});
    if (!input) die(input.error().chain());
    auto out = s.run(*input);
    if (!out) die(out.error().chain());
    for (size_t i = 0; i < out->size(); ++i)
      if (!out->read_float(i)) die("read");
  });
}

}  // namespace

int main(int argc, char** argv) {
  fs::path root;
  if (argc >= 2) {
    root = argv[1];
  } else {
    char pattern[] = "/tmp/bench-analyze-XXXXXX";
    if (!::mkdtemp(pattern)) die("mkdtemp");
    root = pattern;
    auto made = platform::run_process(
        std::string(QUILLMAR_SOURCE_DIR) + "/scripts/make-test-models", {root.string()});
    if (!made || !made->success()) die("make-test-models failed");
  }
  fs::path models = root / "costed";
  std::error_code ec;
  fs::create_symlink(fs::read_symlink(root / "libonnxruntime.so"), models / "libonnxruntime.so",
                     ec);
  ::setenv("QUILLMAR_MODELS_DIR", models.c_str(), 1);
  AppHandle app(AppPaths{root, root, root, root});
  auto engine = face::LocalEngine::load(app);
  if (!engine) die(engine.error().display());

  // 640 x 480 photo, one face on a stride-32 cell.
  std::string photo = jpeg_with_square(640, 480, 256, 192, 32);
  std::vector<float> det(3 * 640 * 640, -0.9f), rec(3 * 112 * 112, 0.1f);

  auto decoded = face::decode_for_analysis(photo);
  if (!decoded) die(decoded.error().chain());

  std::vector<double> bare, analysed, whole, small_decode;
  for (int round = 0; round < kRounds + 2; ++round) {
    auto t0 = Clock::now();
    run_once((*engine)->detector(), det, 640);
    run_once((*engine)->recognizer(), rec, 112);
    double a = ms_since(t0);
    auto t1 = Clock::now();
    auto r = face::analyze_decoded(**engine, *decoded, true, std::nullopt);
    double b = ms_since(t1);
    if (!r || r->face_count != 1) die("analysis did not find the one face");
    auto t2 = Clock::now();
    auto f = face::analyze_faces(**engine, photo, true, std::nullopt);
    double c = ms_since(t2);
    if (!f || f->face_count != 1) die("analysis of the bytes did not find the one face");
    auto t3 = Clock::now();
    if (!face::decode_for_analysis(photo)) die("decode");
    double d = ms_since(t3);
    if (round < 2) continue;  // warm-up
    bare.push_back(a);
    analysed.push_back(b);
    whole.push_back(c);
    small_decode.push_back(d);
  }
  double a = median(bare), b = median(analysed);
  std::printf("(a) detector + recognizer runs alone   median %.2f ms\n", a);
  std::printf("(b) analysis of the decoded 640x480    median %.2f ms\n", b);
  std::printf("(b) / (a)                               %.3f  (target <= 1.10)\n", b / a);
  std::printf("analyze_faces on the JPEG bytes         median %.2f ms (%.3f x (a))\n",
              median(whole), median(whole) / a);
  std::printf("decode 640x480 JPEG to RGB              median %.2f ms\n", median(small_decode));

  std::string big = jpeg_with_square(6000, 4000, 100, 100, 200);
  std::vector<double> decode;
  for (int i = 0; i < 3; ++i) {
    auto t = Clock::now();
    auto px = face::decode_for_analysis(big);
    if (!px) die(px.error().chain());
    decode.push_back(ms_since(t));
  }
  std::printf("decode 24 MP JPEG (6000x4000) to RGB    median %.1f ms\n", median(decode));
  engine->reset();
  if (argc < 2) fs::remove_all(root);
  return 0;
}
