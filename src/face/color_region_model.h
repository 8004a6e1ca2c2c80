#pragma once
// The colour-region model: an alternative reader of a chest crop's kit colour. The crop goes in
// as a 1x3x192x192 ImageNet-normalised tensor; output values 4, 5 and 6 are red, green and blue
// as fractions. Every failure is logged and returned, and the caller falls back to the
// dominant colour.

#include <cstdint>
#include <span>

#include "core/error.h"
#include "face/local/loader.h"
#include "image/image.h"

namespace quillmar::face {

inline constexpr uint32_t kColorRegionSide = 192;
// Crops below this size on either side never go to the model.
inline constexpr uint32_t kColorRegionMinCrop = 8;

// Values 4..6 of the model's output, each clamped to [0, 1] (NaN as 0), times 255, rounded half
// away from zero, packed 0xRRGGBB. The output must hold at least 7 values.
uint32_t pack_color_region_output(std::span<const float> out);

// Runs the model on one crop, holding the session's lock from the resize to the output copy.
Result<uint32_t> read_color_region(LockedSession& session, const image::RgbPixels& crop);

}  // namespace quillmar::face
