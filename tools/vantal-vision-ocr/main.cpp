// vantal-vision-ocr <photo path>: prints the digit words of one photo as one JSON object and
// exits 0; a failure is one line on standard error and exit 1. The one argument is always
// the photo path, never an option.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "digit_reader.h"

namespace {

// Tesseract's OpenMP runtime reads its thread limit as it loads, before main. A run started
// without one (by hand) starts itself again with one thread, as the program starts it; a
// limit the caller chose is kept.
void restart_single_threaded(char** argv) {
  const char* limit = std::getenv(quillmar::face::kOcrThreadLimitVariable);
  if (limit && *limit) return;
  if (::setenv(quillmar::face::kOcrThreadLimitVariable, "1", 1) != 0) return;
  ::execv("/proc/self/exe", argv);
  // Not restarted: the read still works, with the runtime's own thread count.
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vantal-vision-ocr <photo path>\n");
    return 2;
  }
  restart_single_threaded(argv);
  auto result = quillmar::face::sidecar::read_photo_digits(argv[1]);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().chain().c_str());
    return 1;
  }
  std::cout << quillmar::face::sidecar::vision_result_json(*result).dump() << '\n';
  return 0;
}
