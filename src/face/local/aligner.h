#pragma once
// Five-point alignment of a detected face onto the 112x112 template, its focus value and its
// embedding by the recognizer.

#include <array>
#include <cstdint>
#include <vector>

#include "core/error.h"
#include "face/local/loader.h"
#include "image/image.h"

namespace quillmar::face {

using Landmarks = std::array<std::array<float, 2>, 5>;

inline constexpr uint32_t kCropSide = 112;
inline constexpr Landmarks FACE_TEMPLATE_112 = {{{38.2946f, 51.6963f},
                                                 {73.5318f, 51.5014f},
                                                 {56.0252f, 71.7366f},
                                                 {41.5493f, 92.3655f},
                                                 {70.7299f, 92.2041f}}};

// (a, b, tx, ty): (x, y) -> (a·x − b·y + tx, b·x + a·y + ty).
struct Similarity {
  float a = 0, b = 0, tx = 0, ty = 0;
};

// The robust fit: the pair whose similarity has the most inliers (within 3 px), then a
// least-squares refit on those inliers.
Result<Similarity> fit_similarity(const Landmarks& points);

// The 112x112 RGB crop (336 bytes a row); taps outside the photo are black.
Result<std::vector<uint8_t>> align_face(const image::RgbPixels& photo, const Landmarks& points);

// Variance of the Laplacian of the crop's grey values.
double face_focus(const std::vector<uint8_t>& crop);

// The recognizer's 512 values for the crop, divided by their length (floor 1e-12).
Result<std::vector<float>> embed_face(const LocalEngine& engine, const std::vector<uint8_t>& crop);

}  // namespace quillmar::face
