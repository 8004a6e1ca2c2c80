// The accuracy tool's run against `vips avg` over the same decodes: N cases over M generated
// JPEGs (2,000 over 200 12 MP photos by default), each case decoding its photo afresh as the
// tool does. Decoding dominates; the pick should add little.
//
//   bench_dunmark [cases=2000] [photos=200] [width=4000] [height=3000]

#include <cstdlib>
#include <fstream>

#include "bench_util.h"
#include "image/image.h"
#include "tools/dunmark/run.h"

using namespace quillmar;
using namespace quillmar::bench;

namespace {

// Two kit colours side by side over a gradient, so the encoder and decoder have real work.
std::string photo_jpeg(uint32_t w, uint32_t h, uint32_t seed) {
  image::RgbPixels px{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
  uint8_t* p = px.data.data();
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x, p += 3) {
      const bool left = x < w / 2;
      p[0] = uint8_t(left ? 200 + (seed % 40) : (x + y) / 97);
      p[1] = uint8_t((y * 255 / h + seed) % 256);
      p[2] = uint8_t(left ? 30 : 220 - (seed % 40));
    }
  auto img = image::image_from_rgb8(std::move(px));
  auto jpeg = img ? image::encode_jpeg(*img, 90) : Result<std::string>(fail("no image"));
  if (!jpeg) {
    std::fprintf(stderr, "encode: %s\n", jpeg.error().chain().c_str());
    std::exit(1);
  }
  return *jpeg;
}

}  // namespace

int main(int argc, char** argv) {
  const int cases = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int photos = argc > 2 ? std::atoi(argv[2]) : 200;
  const uint32_t w = argc > 3 ? uint32_t(std::atoi(argv[3])) : 4000;
  const uint32_t h = argc > 4 ? uint32_t(std::atoi(argv[4])) : 3000;
  ScratchDir dir;
  std::vector<std::string> files;
  for (int i = 0; i < photos; ++i) {
    const auto path = dir.path() / fmt::format("p{:03}.jpg", i);
    std::ofstream(path, std::ios::binary) << photo_jpeg(w, h, uint32_t(i));
    files.push_back(path.string());
  }
  const auto eval = dir.path() / "eval.jsonl";
  {
    std::ofstream out(eval);
    for (int i = 0; i < cases; ++i)
      out << fmt::format(
          R"({{"row_id":"c{}","image_path":"{}","bbox_norm":[{},0.4,0.1,0.1],"ground_truth_sid":{},)"
          R"("candidates":[{{"sid":1,"category_id":10,"clusters":[[13639710,20],[13107230,12]]}},)"
          R"({{"sid":2,"category_id":20,"clusters":[[1579228,20]]}},{{"sid":3,"category_id":30,"clusters":[]}}]}})"
          "\n",
          i, files[size_t(i) % files.size()], i % 2 ? 0.2 : 0.7, 1 + i % 2);
  }
  std::printf("bench_dunmark: %d cases over %d %ux%u JPEGs (%ju KB each)\n", cases, photos, w, h,
              std::uintmax_t(std::filesystem::file_size(files[0]) / 1024));

  FILE* sink = std::fopen("/dev/null", "w");
  auto t0 = Clock::now();
  FILE* input = std::fopen(eval.c_str(), "rb");
  const int status = dunmark::run_cases(input, sink, stderr);
  std::fclose(input);
  const double ours = millis(Clock::now() - t0);
  std::fclose(sink);
  if (status != 0) return 1;

  t0 = Clock::now();
  for (int i = 0; i < cases; ++i) {
    auto out = platform::run_process("vips", {"avg", files[size_t(i) % files.size()]});
    if (!out || !out->success()) {
      std::fprintf(stderr, "vips avg failed\n");
      return 1;
    }
  }
  const double anchor = millis(Clock::now() - t0);
  print_ratio("dunmark run (per case)", ours / cases, anchor / cases, "vips avg", 1.2);
  return 0;
}
