// vantal-vision-ocr <photo path>: prints the digit words of one photo as one JSON object and
// exits 0; a failure is one line on standard error and exit 1. The one argument is always
// the photo path, never an option.

#include <cstdio>
#include <iostream>

#include "face/sidecar/digit_reader.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vantal-vision-ocr <photo path>\n");
    return 2;
  }
  auto result = quillmar::face::sidecar::read_photo_digits(argv[1]);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().chain().c_str());
    return 1;
  }
  std::cout << quillmar::face::sidecar::vision_result_json(*result).dump() << '\n';
  return 0;
}
