#pragma once
// The colour at a point the photographer taps: the kit colour of a small patch of the photo as
// stored (no orientation applied), leaving out skin.

#include <cstdint>
#include <vector>

#include "commands/command.h"
#include "image/image.h"

namespace quillmar::commands {

// Columns [x0, x1) and rows [y0, y1) of the patch around a tap.
struct TapPatch {
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The patch for a tap at fractions of a width x height image (both above 0): the fractions are
// clamped to [0, 1], the centre truncated, half = max(8, min(w, h) / 40), cut at the edges.
TapPatch tap_patch(uint32_t width, uint32_t height, double x_frac, double y_frac);

// The patch's pixels, row after row.
std::vector<uint8_t> copy_patch(const image::RgbPixels& pixels, const TapPatch& patch);

Result<Json> cmd_team_color_sample_point(CommandContext& ctx);

}  // namespace quillmar::commands
