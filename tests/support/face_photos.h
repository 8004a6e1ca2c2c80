#pragma once
// Photos the generated detector sees faces in: a dark 640 x 640 picture with one bright
// 32-pixel cell on its grid per face. Stripes inside a cell tell faces apart to the generated
// recognizer.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quillmar::testing {

struct FaceCell {
  uint32_t x = 288, y = 288;  // top-left corner, a multiple of 32
  uint8_t pattern = 1;        // 0: plain bright cell
};

// The JPEG bytes (quality 95) with a face at every cell; no cells gives a photo without one.
std::string face_jpeg(const std::vector<FaceCell>& cells = {FaceCell{}});

}  // namespace quillmar::testing
