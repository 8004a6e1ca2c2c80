/*
 * Reads the digits inside each detected number region and returns those that pass a length and
 * confidence test. Boxes come from the jersey detector; each is optionally filtered by position,
 * cropped with some surroundings, stretched to the reader's input and run through the PARSeq
 * session, whose logits are decoded one position at a time. Failures on a single box are logged
 * and skipped, while a detector error ends the whole read. Sorting and duplicate removal are
 * separate steps that work on the finished reads.
 */
#include "face/local/jersey_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/log.h"

namespace quillmar::face {

namespace {

constexpr std::string_view kTarget = "quillmar_desktop_lib::face::local::jersey_detector";

// Plain > on NaN would break the ordering rules std::stable_sort relies on. Here NaN ranks below
// every number and two NaNs count as equal.
bool confidence_before(const JerseyRead& a, const JerseyRead& b) {
  if (std::isnan(a.confidence)) return false;
  if (std::isnan(b.confidence)) return true;
  return a.confidence > b.confidence;
}

// The crop resized to the reader's input, packed as b / 127.5 - 1 per plane.
Result<std::vector<float>> reader_tensor(const image::RgbPixels& image, const CropRect& r) {
  // The rectangle must be non-empty and inside the image, which jersey_crop_rect ensures; the row
  // copy has no bounds check of its own.
  image::RgbPixels crop;
  crop.width = r.right - r.left;
  crop.height = r.bottom - r.top;
  crop.data.resize(size_t(crop.width) * crop.height * 3);
  for (uint32_t y = 0; y < crop.height; ++y)
    std::copy_n(&image.data[(size_t(r.top + y) * image.width + r.left) * 3], size_t(crop.width) * 3,
                &crop.data[size_t(y) * crop.width * 3]);
  // The crop is stretched without padding, so its proportions change: a 60x60 crop also becomes
  // 128x32.
  if (crop.width != kReaderWidth || crop.height != kReaderHeight) {
    auto source = QTRY(image::image_from_rgb8(std::move(crop)));
    auto resized =
        QTRY(image::resize_exact(source, {kReaderWidth, kReaderHeight}, image::Filter::Triangle));
    crop = QTRY(image::to_rgb8(resized));
  }
  const size_t plane = size_t(kReaderWidth) * kReaderHeight;
  std::vector<float> tensor(plane * 3);
  // Bytes map to -1..1, with 0 giving -1 and 255 giving 1, unlike the detector's 0..1 range.
  for (size_t i = 0; i < plane; ++i)
    for (size_t c = 0; c < 3; ++c)
      tensor[c * plane + i] = float(crop.data[3 * i + c]) / 127.5f - 1.0f;
  return tensor;
}

Result<ort::FloatTensor> run_reader(const LocalEngine& engine, std::vector<float>& tensor) {
  return engine.with_parseq([&](ort::Session& s) {
    return run_first_output(s, tensor, {1, 3, kReaderHeight, kReaderWidth}, "PARSeq");
  });
}

}  // namespace

// Takes the best class at each position until an end class appears. Best classes 8, 4, 0 give
// "73", and later positions are ignored.
Result<DecodedText> decode_logits(const ort::FloatTensor& logits) {
  const auto& shape = logits.shape;
  if (shape.size() != 3 || shape[0] != 1 || shape[1] < 0 || shape[2] <= 0 ||
      logits.values.size() != size_t(shape[1] * shape[2]))
    return fail(
        fmt::format("unexpected PARSeq output shape {} (want (1, L, V))", ort::shape_text(shape)));
  const size_t length = size_t(shape[1]), classes = size_t(shape[2]);
  DecodedText out;
  float sum_p = 0;
  for (size_t t = 0; t < length; ++t) {
    const float* s = &logits.values[t * classes];
    // The value `classes` means no usable score has been found yet.
    size_t k = classes;
    for (size_t i = 0; i < classes; ++i)
      if (!std::isnan(s[i]) && (k == classes || s[i] > s[k])) k = i;
    if (k == classes) break;  // every score NaN: nothing to read
    // Softmax probability of the winner. Subtracting the maximum first keeps the exponents at or
    // below zero, so large logits can't overflow exp. Scores 2 and 0 sum to 1 + 0.135, giving p of
    // about 0.88.
    const float m = s[k];
    float sum = 0;
    for (size_t i = 0; i < classes; ++i)
      if (!std::isnan(s[i])) sum += std::exp(s[i] - m);
    const float p = 1.0f / std::max(sum, 1e-12f);
    // Leaves before adding p, so the end class has no share in the mean confidence.
    if (k == 0 || k > 10) break;
    out.text.push_back(kReaderCharset[k - 1]);
    sum_p += p;
  }
  if (!out.text.empty()) out.confidence = sum_p / float(out.text.size());
  return out;
}

// Longer texts are refused, not shortened. With a floor of 0.85, digits at 0.95 and 0.80 average
// 0.875 and pass; a NaN confidence fails the comparison.
bool accept_decoded(const DecodedText& decoded, const JerseyOcrParams& params) {
  const size_t n = decoded.text.size();
  return n >= 1 && n <= 2 && decoded.confidence >= params.min_read_confidence;
}

// Both limits are inclusive: in a 1000-wide image, centres from 250 to 750 pass.
bool in_centre_band(const JerseyBox& box, uint32_t width) {
  const float centre = (box.x1 + box.x2) / 2;
  return !(centre < 0.25f * float(width) || centre > 0.75f * float(width));
}

// Edges round outwards so partly covered pixels stay in the crop. A box from x 100 to 150 grows by
// 10 on each side, giving 90 to 160 if the image is wide enough.
std::optional<CropRect> jersey_crop_rect(const JerseyBox& box, uint32_t width, uint32_t height) {
  const float pw = 0.2f * (box.x2 - box.x1), ph = 0.2f * (box.y2 - box.y1);
  auto to_u32 = [](float v) -> uint32_t {
    return v > 0 ? uint32_t(std::min(v, 4294967295.0f)) : 0;
  };
  CropRect r;
  r.left = to_u32(std::floor(std::max(box.x1 - pw, 0.0f)));
  r.top = to_u32(std::floor(std::max(box.y1 - ph, 0.0f)));
  r.right = to_u32(std::ceil(std::min(box.x2 + pw, float(width))));
  r.bottom = to_u32(std::ceil(std::min(box.y2 + ph, float(height))));
  // Never past the image, whatever the box held.
  r.right = std::min(r.right, width);
  r.bottom = std::min(r.bottom, height);
  // The order tests come first because the unsigned subtractions would wrap on an inverted
  // rectangle. The minimum of 8 applies after widening: a box from 10 to 16 becomes 8 to 18 and
  // passes on that axis.
  if (r.right <= r.left || r.bottom <= r.top || r.right - r.left < 8 || r.bottom - r.top < 8)
    return std::nullopt;
  return r;
}

Result<std::vector<JerseyRead>> read_jersey_numbers(const LocalEngine& engine,
                                                    const image::RgbPixels& image,
                                                    const JerseyOcrParams& params) {
  auto boxes = QTRY(detect_jersey_boxes(engine, image, params));
  std::vector<JerseyRead> reads;
  const float fw = float(image.width), fh = float(image.height);
  for (const JerseyBox& box : boxes) {
    // Tested before cropping, so boxes outside the band cost no reader run.
    if (params.centre_band_only && !in_centre_band(box, image.width)) continue;
    auto rect = jersey_crop_rect(box, image.width, image.height);
    if (!rect) continue;
    auto tensor = reader_tensor(image, *rect);
    if (!tensor) {
      LOG_WARN(kTarget, "parseq inference failed on jersey crop: {}", tensor.error().outermost());
      continue;
    }
    auto decoded = run_reader(engine, *tensor).and_then(decode_logits);
    if (!decoded) {
      LOG_WARN(kTarget, "parseq inference failed on jersey crop: {}", decoded.error().outermost());
      continue;
    }
    if (!accept_decoded(*decoded, params)) continue;
    // The stored region is the detector's box, not the widened crop. The divisors can't be zero,
    // since images under 8 pixels on a side produce no boxes.
    reads.push_back({std::move(decoded->text), decoded->confidence, box.x1 / fw, box.y1 / fh,
                     (box.x2 - box.x1) / fw, (box.y2 - box.y1) / fh});
  }
  return reads;
}

void sort_reads_by_confidence(std::vector<JerseyRead>& reads) {
  std::stable_sort(reads.begin(), reads.end(), confidence_before);
}

// Sorting first means the most confident of several repeats is the one kept.
std::vector<JerseyRead> dedupe_jersey_reads(std::vector<JerseyRead> reads) {
  sort_reads_by_confidence(reads);
  std::vector<JerseyRead> kept;
  for (auto& r : reads) {
    const float cx = r.x + r.w / 2, cy = r.y + r.h / 2;
    // Compares with kept reads only. Equal texts on one row with centres at 0.50, 0.58 and 0.66,
    // in falling confidence, leave the first and third: the second is dropped and so can't absorb
    // the third.
    const bool repeat = std::any_of(kept.begin(), kept.end(), [&](const JerseyRead& k) {
      return k.text == r.text && std::fabs(k.x + k.w / 2 - cx) < 0.1f &&
             std::fabs(k.y + k.h / 2 - cy) < 0.1f;
    });
    if (!repeat) kept.push_back(std::move(r));
  }
  return kept;
}

}  // namespace quillmar::face
