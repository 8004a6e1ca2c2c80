// The tap sampler on a generated 24 MP JPEG against `vips avg` on the same file (one full
// decode plus one pass), in one run; the patch and histogram alone; and the second tap on a
// raw file whose preview is already cached.
//
//   bench_team_color_sample [width=6000] [height=4000] [runs=5]

#include "commands/jobs/team_color_sample.h"

#include <cstdlib>
#include <fstream>

#include "bench_util.h"
#include "image/kit_color.h"

using namespace quillmar;
using namespace quillmar::commands;
using namespace quillmar::bench;

namespace {

// Bands of shirt colours with a gradient, so the encoder has real work.
std::string photo_jpeg(uint32_t w, uint32_t h, uint8_t quality) {
  image::RgbPixels px;
  px.width = w;
  px.height = h;
  px.data.resize(size_t(w) * h * 3);
  uint8_t* p = px.data.data();
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x, p += 3) {
      p[0] = uint8_t((x * 7 + y) / 64);
      p[1] = uint8_t(y * 255 / h);
      p[2] = uint8_t((x / 300) % 2 ? 200 : 40);
    }
  auto img = image::image_from_rgb8(std::move(px));
  auto jpeg = img ? image::encode_jpeg(*img, quality) : Result<std::string>(fail("no image"));
  if (!jpeg) {
    std::fprintf(stderr, "encode: %s\n", jpeg.error().chain().c_str());
    std::exit(1);
  }
  return *jpeg;
}

void write(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t w = argc > 1 ? uint32_t(std::atoi(argv[1])) : 6000;
  uint32_t h = argc > 2 ? uint32_t(std::atoi(argv[2])) : 4000;
  int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  ScratchDir dir;
  BenchApp app(dir.path());
  auto photo = dir.path() / "photo.jpg";
  write(photo, photo_jpeg(w, h, 90));
  std::printf("bench_team_color_sample: %ux%u JPEG (%ju KB), median of %d runs\n", w, h,
              std::uintmax_t(std::filesystem::file_size(photo) / 1024), runs);

  Json args = {{"path", photo.string()}, {"xFrac", 0.4}, {"yFrac", 0.6}};
  std::string answer;
  double ours = median_ms(runs, [&] {
    answer = app.call(commands::cmd_team_color_sample_point, "team_color_sample_point", args);
  });
  double vips = median_ms(runs, [&] {
    auto out = platform::run_process("vips", {"avg", photo.string()});
    if (!out || !out->success()) std::exit(1);
  });
  print_ratio("team_color_sample_point", ours, vips, "vips avg", 1.3);

  // The patch and the histogram alone, on the decoded pixels.
  auto pixels = image::to_rgb8_as_stored(*image::decode_image_file(photo));
  if (!pixels) std::exit(1);
  std::optional<uint32_t> color;
  double patch_ms = median_ms(runs * 20, [&] {
    commands::TapPatch p = tap_patch(pixels->width, pixels->height, 0.4, 0.6);
    color = image::dominant_color_excluding_skin(p.x1 - p.x0, p.y1 - p.y0,
                                                 commands::copy_patch(*pixels, p));
  });
  std::printf("%-36s %8.3f ms, colour %s (target < 1 ms) %s\n", "  patch and histogram", patch_ms,
              answer.c_str(), patch_ms < 1 ? "ok" : "MISSED");

  // A raw file stand-in: its embedded image is what the preview cache is made from.
  auto raw_jpg = dir.path() / "raw.jpg";
  write(raw_jpg, photo_jpeg(1600, 1067, 80));
  write(dir.path() / "thumb.jpg", photo_jpeg(160, 107, 90));
  auto tagged =
      platform::run_process("exiftool", {"-q", "-overwrite_original",
                                         "-ThumbnailImage<=" + (dir.path() / "thumb.jpg").string(),
                                         "--", raw_jpg.string()});
  if (!tagged || !tagged->success()) std::exit(1);
  auto raw = dir.path() / "raw.nef";
  std::filesystem::rename(raw_jpg, raw);
  Json raw_args = {{"path", raw.string()}, {"xFrac", 0.5}, {"yFrac", 0.5}};
  auto t0 = Clock::now();
  app.call(commands::cmd_team_color_sample_point, "team_color_sample_point", raw_args);
  double first = millis(Clock::now() - t0);
  double second = median_ms(
      runs, [&] { app.call(cmd_team_color_sample_point, "team_color_sample_point", raw_args); });
  std::printf("%-36s first %.1f ms, cached %.1f ms (target < 150 ms) %s\n", "  raw file tap", first,
              second, second < 150 ? "ok" : "MISSED");
  return 0;
}
