/*
 * Reads a kit colour from a crop with a neural network. The crop is resized, turned into a
 * normalised planar tensor and run through the session, and three of the output values are packed
 * into one colour. The steps run inside a single `with` call, and each one that fails ends it
 * early with a logged error.
 */
#include "face/color_region_model.h"

#include <algorithm>
#include <cmath>

#include "core/log.h"

namespace quillmar::face {

namespace {

constexpr std::string_view kTarget = "quillmar_desktop_lib::face::color_region_model";
constexpr float kMean[3] = {0.485f, 0.456f, 0.406f};
constexpr float kStd[3] = {0.229f, 0.224f, 0.225f};

uint32_t channel(float v) {
  // NaN is replaced first because `std::clamp` would pass it through, and converting it to an
  // integer is undefined.
  const float unit = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
  return uint32_t(std::round(unit * 255.0f));
}

// The crop at 192 x 192 (triangle filter), as planar normalised floats.
Result<std::vector<float>> input_tensor(const image::RgbPixels& crop) {
  auto img = QTRY(image::image_from_rgb8(crop));
  auto resized =
      QTRY(image::resize_exact(img, {kColorRegionSide, kColorRegionSide}, image::Filter::Triangle));
  const image::RgbPixels px = QTRY(image::to_rgb8(resized));
  const size_t plane = size_t(kColorRegionSide) * kColorRegionSide;
  if (px.data.size() < plane * 3) return fail("resized crop is short");
  std::vector<float> t(plane * 3);
  // Pixels come interleaved as RGBRGB and leave as a full red plane, then green, then blue: the
  // first pixel's green lands at index 36864. A red byte of 255 becomes (1 - 0.485) / 0.229, about
  // 2.25.
  for (size_t i = 0; i < plane; ++i)
    for (size_t c = 0; c < 3; ++c)
      t[c * plane + i] = (float(px.data[i * 3 + c]) / 255.0f - kMean[c]) / kStd[c];
  return t;
}

}  // namespace

uint32_t pack_color_region_output(std::span<const float> out) {
  // Values 1.0, 0.5 and 0.0 give 255, 128 (from 127.5) and 0, packed as 0xFF8000.
  return (channel(out[4]) << 16) | (channel(out[5]) << 8) | channel(out[6]);
}

Result<uint32_t> read_color_region(LockedSession& session, const image::RgbPixels& crop) {
  return session.with([&](ort::Session& s) -> Result<uint32_t> {
    auto tensor = input_tensor(crop);
    if (!tensor) {
      LOG_WARN(kTarget, "color_region_model: input Value build failed: {}",
               tensor.error().outermost());
      return tl::unexpected(tensor.error());
    }
    const int64_t side = kColorRegionSide;
    auto input = ort::Input::wrap(*tensor, {1, 3, side, side});
    if (!input) {
      LOG_WARN(kTarget, "color_region_model: input Value build failed: {}",
               input.error().outermost());
      return tl::unexpected(input.error());
    }
    auto outputs = s.run(*input);
    if (!outputs) {
      LOG_WARN(kTarget, "color_region_model: session.run failed: {}", outputs.error().outermost());
      return tl::unexpected(outputs.error());
    }
    // An empty output list becomes an ordinary error here, so it takes the same logged path as a
    // failed read.
    auto first = outputs->size() > 0 ? outputs->read_float(0)
                                     : Result<ort::FloatTensor>(fail("the model has no output"));
    if (!first) {
      LOG_WARN(kTarget, "color_region_model: output extract failed: {}", first.error().outermost());
      return tl::unexpected(first.error());
    }
    // The packing step indexes up to element 6 without a check of its own, so shorter outputs must
    // stop here.
    if (first->values.size() < 7) {
      LOG_WARN(kTarget, "color_region_model: output too short ({})", first->values.size());
      return fail(fmt::format("color_region_model: output too short ({})", first->values.size()));
    }
    return pack_color_region_output(first->values);
  });
}

}  // namespace quillmar::face
