// The kit colour routine on a chest-crop-sized buffer against a plain loop that only sums the
// same bytes, in one run.
//
//   bench_dominant_color [width=1000] [height=1500] [runs=15]

#include <cstdlib>
#include <numeric>

#include "bench_util.h"
#include "image/kit_color.h"

using namespace quillmar;
using namespace quillmar::bench;

int main(int argc, char** argv) {
  uint32_t w = argc > 1 ? uint32_t(std::atoi(argv[1])) : 1000;
  uint32_t h = argc > 2 ? uint32_t(std::atoi(argv[2])) : 1500;
  int runs = argc > 3 ? std::atoi(argv[3]) : 15;
  // A shirt with noise, some skin and some background, so every branch is taken.
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  uint32_t seed = 12345;
  for (size_t i = 0; i < rgb.size(); i += 3) {
    seed = seed * 1664525u + 1013904223u;
    uint8_t noise = uint8_t(seed >> 27);
    switch ((seed >> 8) % 4) {
      case 0:
        rgb[i] = 200, rgb[i + 1] = 160, rgb[i + 2] = 150;
        break;  // skin
      case 1:
        rgb[i] = 30, rgb[i + 1] = 90, rgb[i + 2] = uint8_t(180 + noise);
        break;
      default:
        rgb[i] = uint8_t(20 + noise), rgb[i + 1] = 40, rgb[i + 2] = 200;
        break;
    }
  }
  std::optional<uint32_t> color;
  double ours = median_ms(runs, [&] { color = image::dominant_color_excluding_skin(w, h, rgb); });
  volatile uint64_t sink = 0;
  double loop = median_ms(runs, [&] {
    uint64_t sum = 0;
    for (uint8_t v : rgb) sum += v;
    sink = sum;
  });
  std::printf("bench_dominant_color: %ux%u crop, median of %d runs, colour %06X\n", w, h, runs,
              color.value_or(0));
  print_ratio("dominant_color_excluding_skin", ours, loop, "sum loop", 3.0);
  return 0;
}
