#pragma once
// The jersey-number reader: each detector box cropped (widened by a fifth), resized to 128x32
// and read greedily by the PARSeq session; only confident reads of one or two digits count.
// Also the clean-up every caller applies to the reads.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "face/local/jersey_detector.h"
#include "face/local/loader.h"
#include "face/ort/ort.h"
#include "image/image.h"

namespace quillmar::face {

// One number read on an image; region as fractions of the image (origin top-left).
struct JerseyRead {
  std::string text;
  float confidence = 0;
  float x = 0, y = 0, w = 0, h = 0;
};

inline constexpr uint32_t kReaderWidth = 128, kReaderHeight = 32;
inline constexpr const char* kReaderCharset = "0123456789";

// A greedy decode: the digits up to the first end class and the mean of their probabilities
// (0 when there are none).
struct DecodedText {
  std::string text;
  float confidence = 0;
};

// Decodes a (1, L, V) logits output. Class 0 and classes above 10 end the text; class k in
// 1..10 is the digit k - 1; the lowest index wins a tie. NaN logits never win.
Result<DecodedText> decode_logits(const ort::FloatTensor& logits);

// True for 1 or 2 characters at or above the confidence floor.
bool accept_decoded(const DecodedText& decoded, const JerseyOcrParams& params);

// True when the box's centre lies inside the middle half of an image `width` wide.
bool in_centre_band(const JerseyBox& box, uint32_t width);

struct CropRect {
  uint32_t left = 0, top = 0, right = 0, bottom = 0;
};
// The box widened by 20 % of its size on each side, within the image; none when it measures
// under 8 pixels either way.
std::optional<CropRect> jersey_crop_rect(const JerseyBox& box, uint32_t width, uint32_t height);

// Detector plus reader on one image, reads in detector order. Detector errors end the call;
// a reader failure skips only its box. The engine must hold the jersey models.
Result<std::vector<JerseyRead>> read_jersey_numbers(const LocalEngine& engine,
                                                    const image::RgbPixels& image,
                                                    const JerseyOcrParams& params);

// Stable, highest confidence first; NaN confidences last.
void sort_reads_by_confidence(std::vector<JerseyRead>& reads);

// Sorted by confidence, without a read whose text equals an earlier kept one's and whose
// centre lies within 0.1 of it on both axes.
std::vector<JerseyRead> dedupe_jersey_reads(std::vector<JerseyRead> reads);

}  // namespace quillmar::face
