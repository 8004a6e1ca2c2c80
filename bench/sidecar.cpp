// Our OCR sidecar against the tesseract command on the same photos, in one run:
//   (a) vantal-vision-ocr <photo>, once per photo;
//   (b) tesseract <photo> stdout --psm 11 -c tessedit_char_whitelist=0123456789, once per photo.
// Both load the same language data once per photo. Target: (a) <= 1.1 x (b) in wall time.
// Also prints the jersey stage per photo (decode not included) with the generated models.
//
//   bench_sidecar [photo count] [sidecar path] [models folder]
//   defaults: 20, <build>/binaries/vantal-vision-ocr/vantal-vision-ocr, <build>/test-models

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "core/app.h"
#include "face/local/jersey_reader.h"
#include "face/local/pipeline.h"
#include "platform/file_io.h"

namespace {

namespace fs = std::filesystem;
using namespace quillmar;
using bench::Clock;
using bench::millis;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_sidecar: %s\n", what.c_str());
  std::exit(1);
}

fs::path build_dir() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
}

// 3000 x 2000 photos with a two-digit number at a different place each, over a gradient.
std::vector<fs::path> make_photos(const fs::path& dir, int count) {
  auto convert = platform::find_on_path("convert");
  if (!convert) die("ImageMagick convert not found");
  std::vector<fs::path> photos;
  for (int i = 0; i < count; ++i) {
    fs::path photo = dir / fmt::format("photo{:02}.jpg", i);
    auto r = platform::run_process(
        convert->string(),
        {"-size", "3000x2000", "gradient:gray85-gray45", "-font", "DejaVu-Sans-Bold", "-pointsize",
         "260", "-fill", "black", "-annotate", fmt::format("+{}+{}", 300 + 100 * i, 600 + 50 * i),
         std::to_string(10 + 3 * i), "-quality", "90", photo.string()});
    if (!r || !r->success()) die("convert failed");
    photos.push_back(photo);
  }
  return photos;
}

double run_all(const std::string& program, const std::vector<fs::path>& photos,
               const std::vector<std::string>& tail) {
  const auto start = Clock::now();
  for (const auto& p : photos) {
    std::vector<std::string> args{p.string()};
    args.insert(args.end(), tail.begin(), tail.end());
    auto r = platform::run_process(program, args);
    if (!r || !r->success()) die(program + " failed on " + p.string());
  }
  return millis(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 20;
  const fs::path sidecar =
      argc > 2 ? fs::path(argv[2])
               : build_dir() / "binaries" / "vantal-vision-ocr" / "vantal-vision-ocr";
  const fs::path models = argc > 3 ? fs::path(argv[3]) : build_dir() / "test-models";
  auto tesseract = platform::find_on_path("tesseract");
  if (!tesseract) die("the tesseract command is not installed (Debian tesseract-ocr)");
  if (!fs::exists(sidecar)) die("no sidecar at " + sidecar.string());

  bench::ScratchDir scratch;
  auto photos = make_photos(scratch.path(), count);

  // Alternate the two so that machine load falls on both alike.
  double ours = 0, cli = 0;
  for (int round = 0; round < 2; ++round) {
    ours += run_all(sidecar.string(), photos, {});
    cli += run_all(tesseract->string(), photos,
                   {"stdout", "--psm", "11", "-c", "tessedit_char_whitelist=0123456789"});
  }
  std::printf("sidecar  (a) %8.1f ms per photo\n", ours / (2.0 * count));
  std::printf("tesseract(b) %8.1f ms per photo\n", cli / (2.0 * count));
  std::printf("ratio a/b    %8.3f   (target <= 1.100)\n", ours / cli);

  ::setenv("QUILLMAR_MODELS_DIR", models.c_str(), 1);
  AppHandle app(AppPaths{scratch.path() / "data", scratch.path() / "cache",
                         scratch.path() / "program", scratch.path() / "tmp"});
  auto engine = face::LocalEngine::load(app);
  if (!engine) die(engine.error().display());
  if (!(*engine)->has_jersey_models()) die("the models folder has no jersey pair");
  std::vector<image::RgbPixels> decoded;
  for (const auto& p : photos) {
    auto rgb = platform::read_whole_file(p).and_then(
        [](std::string b) { return face::decode_for_analysis(std::move(b)); });
    if (!rgb) die(rgb.error().chain());
    decoded.push_back(std::move(*rgb));
  }
  const auto start = Clock::now();
  for (const auto& rgb : decoded)
    if (!face::read_jersey_numbers(**engine, rgb, face::FULL_IMAGE_JERSEY_PARAMS))
      die("jersey read failed");
  std::printf("jersey stage %8.1f ms per photo (generated models, 3000x2000)\n",
              millis(Clock::now() - start) / count);
  return 0;
}
