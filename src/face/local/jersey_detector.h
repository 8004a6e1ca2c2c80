#pragma once
// The jersey-number detector: the whole image letterboxed (centred on grey 114) into the YOLO
// session, one (1, 5, N) output scanned, suppressed and mapped back onto the image. Which face
// a number belongs to is decided later from the positions of the reads.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "face/local/loader.h"
#include "face/ort/ort.h"
#include "image/image.h"

namespace quillmar::face {

// The parameters of one jersey read; the detector uses the first two, the reader the rest.
struct JerseyOcrParams {
  float detect_threshold = 0;     // minimum detector score of a candidate
  float edge_margin_px = 0;       // boxes this close to an edge are dropped; <= 0 switches it off
  float min_read_confidence = 0;  // minimum mean character probability of a read
  bool centre_band_only = false;  // read only boxes centred in the middle half of the width
};

inline constexpr JerseyOcrParams FULL_IMAGE_JERSEY_PARAMS{0.3f, 18.0f, 0.85f, false};
inline constexpr JerseyOcrParams HEADSHOT_JERSEY_PARAMS{0.2f, 0.0f, 0.7f, true};

// One number region in pixels of the source image (origin top-left).
struct JerseyBox {
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  float score = 0;
};

inline constexpr uint32_t kJerseyDetectorSide = 640;
inline constexpr uint8_t kJerseyLetterboxGrey = 114;

struct JerseyLetterbox {
  float scale = 0;
  uint32_t new_w = 0, new_h = 0;
  uint32_t pad_x = 0, pad_y = 0;
};
JerseyLetterbox jersey_letterbox(uint32_t width, uint32_t height);

// Shape check, threshold scan with its diagnostic line, suppression, back-mapping and the
// size and edge filters over one raw detector output, for an image of `width` x `height`.
Result<std::vector<JerseyBox>> decode_jersey_detections(const ort::FloatTensor& output,
                                                        uint32_t width, uint32_t height,
                                                        const JerseyOcrParams& params);

// One run of a jersey session on `tensor`: wrap, run, copy the first output. Error texts name
// the model ("YOLO", "PARSeq"). The caller holds the session's lock.
Result<ort::FloatTensor> run_first_output(ort::Session& session, std::span<float> tensor,
                                          std::vector<int64_t> shape, std::string_view model);

// Boxes in descending score order. The engine must hold the jersey models.
Result<std::vector<JerseyBox>> detect_jersey_boxes(const LocalEngine& engine,
                                                   const image::RgbPixels& image,
                                                   const JerseyOcrParams& params);

}  // namespace quillmar::face
