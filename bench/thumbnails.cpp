// Subject thumbnails against vipsthumbnail on the same photos, in one run:
//   (a) make_subject_thumbnail for every photo (decode with shrink-on-load, Lanczos3, q82,
//       atomic write, thumbnail_path update);
//   (b) vipsthumbnail -s 256 -o <out>/%s.jpg[Q=82] over the same files in one process.
// Target: (a) reaches at least 0.9 x the throughput of (b).
//
//   bench_thumbnails [photo count] [distinct pictures]
//   defaults: 500 photos of 3000 x 2000, 10 distinct pictures copied under their own names

#include "processing/thumbnails.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "image/image.h"

namespace {

namespace fs = std::filesystem;
using namespace quillmar;
using bench::Clock;
using bench::millis;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_thumbnails: %s\n", what.c_str());
  std::exit(1);
}

// A 3000 x 2000 headshot-like picture: a lit oval on a gradient, its place moved by `seed`.
std::string headshot_jpeg(int seed) {
  const uint32_t w = 3000, h = 2000;
  image::RgbPixels px{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
  const double cx = 1200 + 60.0 * seed, cy = 900 + 20.0 * seed;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const double dx = (x - cx) / 420, dy = (y - cy) / 560;
      const bool face = dx * dx + dy * dy < 1;
      uint8_t* p = &px.data[(size_t(y) * w + x) * 3];
      p[0] = face ? 230 : uint8_t(40 + (x * 7 + y * 3 + seed * 11) % 90);
      p[1] = face ? uint8_t(180 + (x + y) % 20) : uint8_t(60 + y * 120 / h);
      p[2] = face ? 150 : uint8_t(90 + x * 100 / w);
    }
  auto img = image::image_from_rgb8(std::move(px));
  if (!img) die(img.error().chain());
  auto jpeg = image::encode_jpeg(*img, 90);
  if (!jpeg) die(jpeg.error().chain());
  return *jpeg;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 500;
  const int distinct = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  auto vipsthumbnail = platform::find_on_path("vipsthumbnail");
  if (!vipsthumbnail) die("vipsthumbnail not found (Debian libvips-tools)");

  bench::ScratchDir scratch;
  const fs::path photos = scratch.path() / "photos", theirs = scratch.path() / "vips-out";
  fs::create_directories(photos);
  fs::create_directories(theirs);
  std::vector<std::string> pictures;
  for (int i = 0; i < distinct; ++i) pictures.push_back(headshot_jpeg(i));
  std::vector<fs::path> files;
  for (int i = 0; i < count; ++i) {
    files.push_back(photos / fmt::format("head{:04}.jpg", i));
    const std::string& bytes = pictures[size_t(i) % pictures.size()];
    std::FILE* f = std::fopen(files.back().c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) die("writing photos");
    std::fclose(f);
  }

  bench::BenchApp app(scratch.path() / "data");
  {
    auto w = app.pool->writer();
    if (!w->exec("INSERT INTO organizations (id, name) VALUES (1, 'Bench')")) die("organization");
    for (int i = 1; i <= count; ++i)
      if (!w->exec_params("INSERT INTO subjects (id, external_id, display_name, organization_id) "
                          "VALUES (?1, ?2, ?2, 1)",
                          i, std::to_string(i)))
        die("subjects");
  }

  // Warm the page cache and libvips once for both sides.
  (void)processing::make_subject_thumbnail(*app.app, *app.pool, 1, files[0]);

  auto t0 = Clock::now();
  for (int i = 0; i < count; ++i) {
    auto made = processing::make_subject_thumbnail(*app.app, *app.pool, i + 1, files[size_t(i)]);
    if (!made || !*made)
      die("make_subject_thumbnail: " + (made ? std::string("skipped") : made.error().chain()));
  }
  const double ours_ms = millis(Clock::now() - t0);

  std::vector<std::string> args = {"-s", "256", "-o", (theirs / "%s.jpg[Q=82]").string()};
  for (const auto& f : files) args.push_back(f.string());
  t0 = Clock::now();
  auto run = platform::run_process(vipsthumbnail->string(), args);
  const double theirs_ms = millis(Clock::now() - t0);
  if (!run || !run->success())
    die("vipsthumbnail failed: " + (run ? run->stderr_text : run.error().chain()));

  const double ours_rate = count / (ours_ms / 1000), theirs_rate = count / (theirs_ms / 1000);
  std::printf("%d photos of 3000x2000 (%d distinct pictures)\n", count, distinct);
  std::printf("make_subject_thumbnail  %8.1f ms  %7.1f photos/s\n", ours_ms, ours_rate);
  std::printf("vipsthumbnail           %8.1f ms  %7.1f photos/s\n", theirs_ms, theirs_rate);
  const double ratio = ours_rate / theirs_rate;
  std::printf("throughput ratio ours/vipsthumbnail = %.2f (target >= 0.9) %s\n", ratio,
              ratio >= 0.9 ? "ok" : "MISSED");
  return 0;
}
