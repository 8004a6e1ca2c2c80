// The colour half of the pipeline: the chest crop below a face and the colour sample row.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/saturate.h"
#include "face/local/pipeline.h"

namespace quillmar::face {

namespace {

// max / min that answer the bound when the computed value is NaN.
float at_least(float v, float bound) {
  return v > bound ? v : bound;
}
float at_most(float v, float bound) {
  return v < bound ? v : bound;
}

}  // namespace

std::optional<image::PixelArea> chest_area_below_face(uint32_t image_width, uint32_t image_height,
                                                      float x, float y, float w, float h) {
  // A NaN box is no face; left to the clipping below it would cover the whole image.
  if (std::isnan(x) || std::isnan(y) || std::isnan(w) || std::isnan(h)) return std::nullopt;
  const float width = float(image_width), height = float(image_height);
  const float fx = x * width, fw = w * width, fy = y * height, fh = h * height;
  const float left = at_least(fx - 0.5f * fw, 0.0f);
  const float right = at_most(fx + 1.5f * fw, width);
  const float top = at_least(fy + fh, 0.0f);
  const float bottom = at_most(fy + 4.0f * fh, height);
  const int32_t cw = saturating_cast<int32_t>(right - left);
  const int32_t ch = saturating_cast<int32_t>(bottom - top);
  if (cw <= 0 || ch <= 0) return std::nullopt;
  const uint32_t col = saturating_cast<uint32_t>(left);
  const uint32_t row = saturating_cast<uint32_t>(top);
  // Truncating start and size keeps the region inside the image; the check guards the rest.
  if (uint64_t(col) + uint64_t(cw) > image_width || uint64_t(row) + uint64_t(ch) > image_height)
    return std::nullopt;
  return image::PixelArea{col, row, uint32_t(cw), uint32_t(ch)};
}

std::optional<image::RgbPixels> chest_region_below_face(const image::RgbPixels& image, float x,
                                                        float y, float w, float h) {
  const auto area = chest_area_below_face(image.width, image.height, x, y, w, h);
  if (!area) return std::nullopt;
  // A buffer shorter than its stated size gives no region.
  const size_t stride = size_t(image.width) * 3;
  if (image.data.size() < (size_t(area->y) + size_t(area->height)) * stride) return std::nullopt;

  image::RgbPixels out;
  out.width = area->width;
  out.height = area->height;
  out.data.resize(size_t(area->width) * size_t(area->height) * 3);
  const size_t span = size_t(area->width) * 3;
  for (uint32_t r = 0; r < out.height; ++r)
    std::memcpy(out.data.data() + r * span,
                image.data.data() + (area->y + r) * stride + size_t(area->x) * 3, span);
  return out;
}

Status insert_category_color_sample(db::Connection& conn, int64_t category_id, uint32_t color_rgb,
                                    std::optional<int64_t> face_detection_id,
                                    std::string_view source) {
  QTRY(conn.exec_params(
      "INSERT INTO category_color_samples (category_id, color_rgb, face_detection_id, source) "
      "VALUES (?1, ?2, ?3, ?4)",
      category_id, int64_t(color_rgb), face_detection_id, source));
  return {};
}

}  // namespace quillmar::face
