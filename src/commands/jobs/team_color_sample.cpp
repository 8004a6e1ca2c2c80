#include "commands/jobs/team_color_sample.h"

#include <algorithm>
#include <cmath>

#include "catalog/browse_cache.h"
#include "image/kit_color.h"

namespace quillmar::commands {

TapPatch tap_patch(uint32_t width, uint32_t height, double x_frac, double y_frac) {
  // NaN cannot come from JSON; it would clamp to 0 like a negative value.
  auto clamp01 = [](double v) { return v > 0 ? std::min(v, 1.0) : 0.0; };
  auto cx = static_cast<int64_t>(clamp01(x_frac) * width);
  auto cy = static_cast<int64_t>(clamp01(y_frac) * height);
  int64_t half = std::max<int64_t>(8, std::min(width, height) / 40);
  TapPatch p;
  p.x0 = uint32_t(std::max<int64_t>(0, cx - half));
  p.x1 = uint32_t(std::min<int64_t>(width, cx + half));
  p.y0 = uint32_t(std::max<int64_t>(0, cy - half));
  p.y1 = uint32_t(std::min<int64_t>(height, cy + half));
  return p;
}

std::vector<uint8_t> copy_patch(const image::RgbPixels& pixels, const TapPatch& patch) {
  size_t row_bytes = size_t(patch.x1 - patch.x0) * 3;
  std::vector<uint8_t> out;
  out.reserve(row_bytes * (patch.y1 - patch.y0));
  for (uint32_t y = patch.y0; y < patch.y1; ++y) {
    auto start = pixels.data.begin() + (size_t(y) * pixels.width + patch.x0) * 3;
    out.insert(out.end(), start, start + row_bytes);
  }
  return out;
}

// Runs in the command body: one decode of the whole photo (a raw file's cached preview) that
// keeps only the patch, then its histogram.
Result<Json> cmd_team_color_sample_point(CommandContext& ctx) {
  auto path = QTRY(ctx.arg<PagePath>("path")).str();
  auto x_frac = QTRY(ctx.arg<double>("xFrac"));
  auto y_frac = QTRY(ctx.arg<double>("yFrac"));
  auto file = catalog::preview_path_for_pipeline(ctx.app(), path);
  auto decoded = image::decode_image_file(file);
  if (!decoded) return fail("couldn't open the photo: " + decoded.error().chain());
  // The tap's fractions refer to the pixel grid as stored, so no orientation is applied.
  const image::Image stored = image::as_stored(*decoded);
  if (stored.width() == 0 || stored.height() == 0) return fail("empty image");
  TapPatch patch = tap_patch(stored.width(), stored.height(), x_frac, y_frac);
  // The whole photo is decoded; only the patch is kept.
  auto pixels = image::to_rgb8_area_as_stored(
      stored, {patch.x0, patch.y0, patch.x1 - patch.x0, patch.y1 - patch.y0});
  if (!pixels) return fail("couldn't open the photo: " + pixels.error().chain());
  auto color = image::dominant_color_excluding_skin(pixels->width, pixels->height, pixels->data);
  if (!color) return fail("couldn't read a color there — tap the shirt, not skin");
  return Json(*color);
}

}  // namespace quillmar::commands
