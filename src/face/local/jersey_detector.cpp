/*
 * Finds number regions on a photo by running one detector session over a fixed square canvas and
 * turning its raw scores into boxes in photo pixels. The image is scaled and padded, repacked as
 * planar floats and run under the engine's YOLO callback; the tensor that comes back goes to the
 * decoder, which thresholds, suppresses overlaps, undoes the padding and filters by size and edge
 * distance. Forward and backward mapping both call the same letterbox function with the same image
 * size, and the boxes are right only while the two agree. The session runner here also serves the
 * jersey reader.
 */
#include "face/local/jersey_detector.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "core/log.h"

namespace quillmar::face {

namespace {

constexpr std::string_view kTarget = "quillmar_desktop_lib::face::local::jersey_detector";

// float -> u32, saturating; NaN gives 0.
uint32_t saturate_u32(float v) {
  // The negated test catches NaN as well as zero and negatives, because every comparison with NaN
  // is false.
  if (!(v > 0)) return 0;
  // Converting a float outside the target range to an integer is undefined behaviour, so values
  // from 2^32 up must be caught before the cast.
  if (v >= 4294967295.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

// Overlap area divided by union area. Negative extents count as zero, so boxes that don't touch
// get 0, and the tiny term in the divisor keeps two empty boxes from dividing zero by zero.
float iou(const JerseyBox& a, const JerseyBox& b) {
  const float iw = std::max(0.0f, std::min(a.x2, b.x2) - std::max(a.x1, b.x1));
  const float ih = std::max(0.0f, std::min(a.y2, b.y2) - std::max(a.y1, b.y1));
  const float inter = iw * ih;
  const float area_a = std::max(0.0f, a.x2 - a.x1) * std::max(0.0f, a.y2 - a.y1);
  const float area_b = std::max(0.0f, b.x2 - b.x1) * std::max(0.0f, b.y2 - b.y1);
  return inter / (area_a + area_b - inter + 1e-9f);
}

// NaN coordinates land on 0, so a box made of them is dropped by the size filter.
float clamp_to(float v, float hi) {
  return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, hi);
}

}  // namespace

Result<ort::FloatTensor> run_first_output(ort::Session& session, std::span<float> tensor,
                                          std::vector<int64_t> shape, std::string_view model) {
  auto input = ort::Input::wrap(tensor, std::move(shape));
  if (!input)
    return fail(std::move(input).error().context(
        fmt::format("wrapping the {} input as a runtime value", model)));
  auto run = session.run(*input);
  if (!run) return fail(std::move(run).error().context(fmt::format("{} session.run", model)));
  // Has to come before the read of output 0, which needs at least one output to exist.
  if (run->size() == 0) return fail(fmt::format("{} returned no outputs", model));
  auto t = run->read_float(0);
  if (!t)
    return fail(std::move(t).error().context(fmt::format("extracting {} output tensor", model)));
  return std::move(*t);
}

// Fits the longer side to the canvas and centres the rest. A 1280x720 image gets scale 0.5, size
// 640x360 and pads 0 and 140; images smaller than the canvas are enlarged.
JerseyLetterbox jersey_letterbox(uint32_t width, uint32_t height) {
  JerseyLetterbox l;
  l.scale = float(kJerseyDetectorSide) / float(std::max(width, height));
  // The cap at the canvas side keeps the unsigned pad subtractions below from wrapping if rounding
  // lands too high.
  l.new_w = std::min(saturate_u32(float(width) * l.scale), kJerseyDetectorSide);
  l.new_h = std::min(saturate_u32(float(height) * l.scale), kJerseyDetectorSide);
  // Halving rounds down, so an odd leftover puts its extra pixel on the right or bottom.
  l.pad_x = (kJerseyDetectorSide - l.new_w) / 2;
  l.pad_y = (kJerseyDetectorSide - l.new_h) / 2;
  return l;
}

Result<std::vector<JerseyBox>> decode_jersey_detections(const ort::FloatTensor& output,
                                                        uint32_t width, uint32_t height,
                                                        const JerseyOcrParams& params) {
  const auto& shape = output.shape;
  // The loop below indexes five rows of N values without further checks, so the value count must
  // match the shape exactly. N = 0 is accepted and yields no boxes.
  if (shape.size() != 3 || shape[0] != 1 || shape[1] != 5 || shape[2] < 0 ||
      output.values.size() != size_t(5 * shape[2]))
    return fail(
        fmt::format("unexpected YOLO output shape {} (want (1, 5, N))", ort::shape_text(shape)));
  const size_t n = size_t(shape[2]);
  const float* v = output.values.data();

  float max_score = -std::numeric_limits<float>::infinity();
  size_t above_50 = 0, above_30 = 0, above_10 = 0;
  std::vector<JerseyBox> candidates;
  for (size_t l = 0; l < n; ++l) {
    // Values are stored row by row, not box by box: candidate l has its centre, width and height
    // at l, n + l, 2n + l and 3n + l, and its score in the fifth row.
    const float score = v[4 * n + l];
    if (score > max_score) max_score = score;
    above_50 += score >= 0.5f;
    above_30 += score >= 0.3f;
    above_10 += score >= 0.1f;
    // A NaN score never passes.
    if (!(score >= params.detect_threshold)) continue;
    // Centre and size become corners, still in canvas pixels: cx 320 with w 40 gives x1 300 and x2
    // 340.
    const float cx = v[l], cy = v[n + l], w = v[2 * n + l], h = v[3 * n + l];
    candidates.push_back({cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2, score});
  }
  LOG_INFO(kTarget,
           "yolo diag: shape={} n={} max_score={:.4f} above_50={} above_30={} above_10={} "
           "candidates_kept={}",
           ort::shape_text(shape), n, max_score, above_50, above_30, above_10, candidates.size());

  // Sorting indices leaves the candidates in place, and the stable sort keeps equal scores in
  // detector order, so results are repeatable.
  std::vector<size_t> order(candidates.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return candidates[a].score > candidates[b].score; });
  std::vector<bool> suppressed(candidates.size(), false);
  std::vector<JerseyBox> retained;
  // Greedy suppression: the best remaining box is kept and knocks out later ones that overlap it
  // by more than half. Two 10x10 boxes shifted by 3 pixels share 70 of 130, about 0.54, so the
  // weaker goes; shifted by 4 they share 60 of 140, about 0.43, and both stay. A suppressed box
  // suppresses nothing itself.
  for (size_t i = 0; i < order.size(); ++i) {
    if (suppressed[order[i]]) continue;
    const JerseyBox& keep = candidates[order[i]];
    retained.push_back(keep);
    for (size_t j = i + 1; j < order.size(); ++j)
      if (!suppressed[order[j]] && iou(keep, candidates[order[j]]) > 0.5f)
        suppressed[order[j]] = true;
  }

  // Undoes the scaling done before the run: subtract the pad, then divide by the scale. For a
  // 1280x720 image, canvas y 240 becomes (240 - 140) / 0.5 = 200.
  const JerseyLetterbox lb = jersey_letterbox(width, height);
  const float fw = float(width), fh = float(height), m = params.edge_margin_px;
  std::vector<JerseyBox> boxes;
  for (const JerseyBox& b : retained) {
    JerseyBox out{clamp_to((b.x1 - float(lb.pad_x)) / lb.scale, fw),
                  clamp_to((b.y1 - float(lb.pad_y)) / lb.scale, fh),
                  clamp_to((b.x2 - float(lb.pad_x)) / lb.scale, fw),
                  clamp_to((b.y2 - float(lb.pad_y)) / lb.scale, fh), b.score};
    // Sizes are measured after clamping, so a box lying wholly in the grey padding has collapsed
    // to zero width or height and is dropped here.
    if (!(out.x2 - out.x1 >= 4.0f) || !(out.y2 - out.y1 >= 4.0f)) continue;
    // The margin is in source pixels and inclusive: with 18 on a 1280-wide image, a box whose x2
    // is 1262 or more is dropped.
    if (m > 0 && (out.x1 <= m || out.y1 <= m || out.x2 >= fw - m || out.y2 >= fh - m)) continue;
    boxes.push_back(out);
  }
  return boxes;
}

Result<std::vector<JerseyBox>> detect_jersey_boxes(const LocalEngine& engine,
                                                   const image::RgbPixels& image,
                                                   const JerseyOcrParams& params) {
  // Tiny images count as having no numbers, not as an error, and never reach the session.
  if (image.width <= 7 || image.height <= 7) return std::vector<JerseyBox>{};

  const JerseyLetterbox lb = jersey_letterbox(image.width, image.height);
  constexpr size_t side = kJerseyDetectorSide;
  std::vector<uint8_t> canvas(side * side * 3, kJerseyLetterboxGrey);
  // A very long, thin image can truncate to zero on its short side: 10000x8 has scale 0.064 and
  // height 0.512, hence 0. Nothing is pasted then and the canvas stays grey.
  if (lb.new_w > 0 && lb.new_h > 0) {
    image::RgbPixels resized_pixels;
    // Points at the caller's image when it already has the target size, which saves a conversion
    // and a resize.
    const image::RgbPixels* resized = &image;
    if (lb.new_w != image.width || lb.new_h != image.height) {
      auto source = QTRY(image::image_from_rgb8(image));
      auto resized_image =
          QTRY(image::resize_exact(source, {lb.new_w, lb.new_h}, image::Filter::Triangle));
      resized_pixels = QTRY(image::to_rgb8(resized_image));
      resized = &resized_pixels;
    }
    // Rows are copied one at a time because the canvas row is wider than the image row whenever
    // there is side padding. Size plus pad never exceeds the side, so the writes stay inside the
    // canvas.
    for (uint32_t r = 0; r < resized->height; ++r)
      std::memcpy(&canvas[((r + lb.pad_y) * side + lb.pad_x) * 3],
                  &resized->data[size_t(r) * resized->width * 3], size_t(resized->width) * 3);
  }

  const size_t plane = side * side;
  std::vector<float> tensor(plane * 3);
  // Interleaved RGB bytes become three full planes scaled to 0..1; the green value of pixel 0
  // lands at index 409600.
  for (size_t i = 0; i < plane; ++i)
    for (size_t c = 0; c < 3; ++c) tensor[c * plane + i] = float(canvas[3 * i + c]) / 255.0f;

  auto output = engine.with_yolo([&](ort::Session& s) {
    return run_first_output(s, tensor, {1, 3, int64_t(side), int64_t(side)}, "YOLO");
  });
  if (!output) return tl::unexpected(std::move(output).error());
  return decode_jersey_detections(*output, image.width, image.height, params);
}

}  // namespace quillmar::face
