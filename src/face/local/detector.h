#pragma once
// The face detector: one photo, letterboxed into the top-left of a black 640x640 square, run
// through the detector session; three stride buckets decoded, suppressed and mapped back.

#include <array>
#include <cstdint>
#include <vector>

#include "core/error.h"
#include "face/local/loader.h"
#include "image/image.h"

namespace quillmar::face {

struct DetectedFace {
  std::array<std::array<float, 2>, 5> landmarks{};  // pixels of the photo, not clamped
  float x = 0, y = 0, w = 0, h = 0;                 // fractions of the photo, each in [0, 1]
  float score = 0;
};

inline constexpr uint32_t kDetectorSide = 640;
inline constexpr float kDetectorScoreThreshold = 0.4f;
inline constexpr float kDetectorNmsIou = 0.4f;
inline constexpr size_t kDetectorMaxFaces = 20;

struct Letterbox {
  float scale = 0;
  uint32_t new_w = 0, new_h = 0;
};
Letterbox letterbox_geometry(uint32_t width, uint32_t height);

// Turns raw detector outputs into faces: buckets by last dimension and anchor count, decode,
// stable score sort, suppression, map back onto a photo of `width` x `height`.
Result<std::vector<DetectedFace>> decode_detector_outputs(
    const std::vector<ort::FloatTensor>& outputs, uint32_t width, uint32_t height);

// At most 20 faces, highest score first.
Result<std::vector<DetectedFace>> detect_faces(const LocalEngine& engine,
                                               const image::RgbPixels& photo);

}  // namespace quillmar::face
