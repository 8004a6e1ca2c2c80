// Takes a screenshot of the X display's root window every INTERVAL ms until DURATION ms have
// passed since START (nanoseconds since the epoch, as `date +%s%N` prints), each one a quarter
// of the screen's width and height, written as OUT/<ms>ms.ppm. Prints "<ms> <hash>" per frame,
// the hash of its pixels, so the frames where the screen changed stand out.
//
//   quillmar_screen_series OUT START DURATION INTERVAL

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kScale = 4;

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One frame, scaled down by sampling; answers the FNV-1a hash of its pixels.
uint64_t save_frame(Display* display, Window root, int width, int height, const std::string& path) {
  XImage* image = XGetImage(display, root, 0, 0, width, height, AllPlanes, ZPixmap);
  if (!image) return 0;
  const int w = width / kScale, h = height / kScale;
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  uint64_t hash = 0xcbf29ce484222325ull;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const unsigned long p = XGetPixel(image, x * kScale, y * kScale);
      const unsigned char r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
      unsigned char* out = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      out[0] = r;
      out[1] = g;
      out[2] = b;
      for (int i = 0; i < 3; ++i) hash = (hash ^ out[i]) * 0x100000001b3ull;
    }
  }
  XDestroyImage(image);
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    std::fwrite(rgb.data(), 1, rgb.size(), f);
    std::fclose(f);
  }
  return hash;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s OUT START DURATION INTERVAL\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  const int64_t start = std::strtoll(argv[2], nullptr, 10);
  const int64_t duration_ms = std::strtoll(argv[3], nullptr, 10);
  const int64_t interval_ms = std::strtoll(argv[4], nullptr, 10);
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
  for (int64_t next = 0;; next += interval_ms) {
    const int64_t wait_ms = next - (now_ns() - start) / 1000000;
    if (wait_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    const int64_t ms = (now_ns() - start) / 1000000;
    if (ms > duration_ms) break;
    char name[32];
    std::snprintf(name, sizeof name, "/%05lldms.ppm", static_cast<long long>(ms));
    const uint64_t hash = save_frame(display, root, width, height, out + name);
    std::printf("%05lld %016llx\n", static_cast<long long>(ms),
                static_cast<unsigned long long>(hash));
    std::fflush(stdout);
  }
  XCloseDisplay(display);
  return 0;
}
