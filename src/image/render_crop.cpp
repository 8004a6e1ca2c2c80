// Built with -ffp-contract=off: the renderer's single-precision recipe must not be fused into
// different multiply-adds by the compiler, so every build gives the same pixels.
#include "image/render_crop.h"

#include <algorithm>
#include <cmath>

namespace quillmar::image {

// Each value has its own small tolerance: a width of 0.9995 counts as full, 0.998 does not. A NaN
// fails its comparison, so such a crop is not an identity.
bool is_identity_crop(const PhotoCrop& c) {
  return std::fabs(c.rotation_deg) < 0.01f && std::fabs(c.crop_x) < 0.001f &&
         std::fabs(c.crop_y) < 0.001f && std::fabs(c.crop_w - 1.0f) < 0.001f &&
         std::fabs(c.crop_h - 1.0f) < 0.001f;
}

namespace {

// Input without four channels is read as RGB, three bytes a pixel, and made opaque. RGBA input
// comes back with its alpha untouched.
Pixels8 to_rgba(Pixels8 in) {
  if (in.channels == 4) return in;
  Pixels8 out{in.width, in.height, 4, {}};
  size_t n = size_t(in.width) * in.height;
  out.data.resize(n * 4);
  for (size_t i = 0; i < n; ++i) {
    out.data[i * 4] = in.data[i * 3];
    out.data[i * 4 + 1] = in.data[i * 3 + 1];
    out.data[i * 4 + 2] = in.data[i * 3 + 2];
    out.data[i * 4 + 3] = 255;
  }
  return out;
}

// Cuts the fraction off instead of rounding, so 254.9 gives 254. The negated test also sends NaN
// to 0, which matters because converting NaN to an integer is undefined.
uint8_t truncate_channel(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(v);
}

// Walks the output grid and asks for each pixel where it came from in the source, so the output
// has no holes. The centre maps to itself, and a positive angle turns the picture
// counter-clockwise on screen. The size stays the same, so corners turned outside the grid are
// lost.
Pixels8 straighten(const Pixels8& rgba, float alpha_deg) {
  const uint32_t W = rgba.width, H = rgba.height;
  Pixels8 out{W, H, 4, std::vector<uint8_t>(size_t(W) * H * 4)};
  const float cx = static_cast<float>(W) / 2.0f, cy = static_cast<float>(H) / 2.0f;
  const float theta = alpha_deg * -0.017453292f;
  const float c = std::cos(theta), s = std::sin(theta);
  // Inverse map composed once: xs = a*x + b*y + tx, ys = d*x + e*y + ty.
  const float a = c, b = s, tx = cx - c * cx - s * cy;
  const float d = -s, e = c, ty = cy + s * cx - c * cy;
  auto px = [&](uint32_t x, uint32_t y) { return &rgba.data[(size_t(y) * W + x) * 4]; };
  for (uint32_t y = 0; y < H; ++y) {
    const float fyc = static_cast<float>(y);
    for (uint32_t x = 0; x < W; ++x) {
      const float fxc = static_cast<float>(x);
      const float xs = a * fxc + b * fyc + tx;
      const float ys = d * fxc + e * fyc + ty;
      uint8_t* o = &out.data[(size_t(y) * W + x) * 4];
      const float x0f = std::floor(xs), y0f = std::floor(ys);
      // All four neighbours must lie inside the grid, or the pixel is filled black. With W = 4, xs
      // = 2.5 uses columns 2 and 3, but xs = 3.0 is filled although column 3 exists. Written as a
      // negation, the test also catches NaN before the casts to integers.
      if (!(x0f >= 0.0f && y0f >= 0.0f && x0f + 1.0f < static_cast<float>(W) &&
            y0f + 1.0f < static_cast<float>(H))) {
        o[0] = o[1] = o[2] = 0;
        o[3] = 255;
        continue;
      }
      const uint32_t x0 = static_cast<uint32_t>(x0f), y0 = static_cast<uint32_t>(y0f);
      const float fx = xs - x0f, fy = ys - y0f;
      const uint8_t *p00 = px(x0, y0), *p10 = px(x0 + 1, y0), *p01 = px(x0, y0 + 1),
                    *p11 = px(x0 + 1, y0 + 1);
      // Each row's blend is cut to a whole byte before the two rows are blended, and this changes
      // results. With fx and fy at 0.5, an upper pair 10, 13 gives 11 and a lower pair 12, 13
      // gives 12, so the pixel is 11; unrounded floats would give 12.
      for (int ch = 0; ch < 4; ++ch) {
        const float upper =
            static_cast<float>(truncate_channel(fx * p10[ch] + (1.0f - fx) * p00[ch]));
        const float lower =
            static_cast<float>(truncate_channel(fx * p11[ch] + (1.0f - fx) * p01[ch]));
        o[ch] = truncate_channel(fy * lower + (1.0f - fy) * upper);
      }
    }
  }
  return out;
}

}  // namespace

bool crop_straightens(const PhotoCrop& crop) {
  return std::fabs(std::clamp(crop.rotation_deg, -45.0f, 45.0f)) >= 0.01f;
}

CropCut crop_cut(uint32_t W, uint32_t H, const PhotoCrop& crop) {
  const float x = std::clamp(crop.crop_x, 0.0f, 1.0f), y = std::clamp(crop.crop_y, 0.0f, 1.0f);
  const float w = std::clamp(crop.crop_w, 0.001f, 1.0f), h = std::clamp(crop.crop_h, 0.001f, 1.0f);
  // The start is cut down but the size is rounded. For W = 101, x = 0.5 and w = 0.5, left is 50
  // and width is 51, which just reaches the edge.
  const int64_t left = static_cast<int64_t>(x * static_cast<float>(W));
  const int64_t top = static_cast<int64_t>(y * static_cast<float>(H));
  int64_t width = std::max<int64_t>(1, std::llround(w * static_cast<float>(W)));
  int64_t height = std::max<int64_t>(1, std::llround(h * static_cast<float>(H)));
  width = std::max<int64_t>(1, std::min<int64_t>(width, std::max<int64_t>(0, W - left)));
  height = std::max<int64_t>(1, std::min<int64_t>(height, std::max<int64_t>(0, H - top)));
  // The one-pixel minimum above can point past the grid, so the size is limited once more. For x =
  // 1, left is W and width was raised to 1, yet W - col leaves a cut of 0 columns.
  const int64_t col = std::min<int64_t>(left, W), row = std::min<int64_t>(top, H);
  const int64_t cut_w = std::min<int64_t>(width, W - col),
                cut_h = std::min<int64_t>(height, H - row);
  return {static_cast<uint32_t>(col), static_cast<uint32_t>(row), static_cast<uint32_t>(cut_w),
          static_cast<uint32_t>(cut_h)};
}

Pixels8 render_crop(Pixels8 image, const PhotoCrop& crop) {
  if (is_identity_crop(crop)) return image;
  // Straightening comes first because the rectangle is measured on the turned grid. An angle too
  // small to straighten leaves RGB pixels as RGB, so the channel count is read from the image
  // afterwards.
  if (crop_straightens(crop))
    image = straighten(to_rgba(std::move(image)), std::clamp(crop.rotation_deg, -45.0f, 45.0f));

  const uint32_t W = image.width;
  const CropCut cut = crop_cut(W, image.height, crop);
  Pixels8 out{cut.width, cut.height, image.channels, {}};
  const size_t ch = static_cast<size_t>(image.channels);
  out.data.resize(size_t(cut.width) * cut.height * ch);
  for (size_t r = 0; r < cut.height; ++r)
    std::copy_n(&image.data[((size_t(cut.y + r) * W) + cut.x) * ch], size_t(cut.width) * ch,
                &out.data[r * cut.width * ch]);
  return out;
}

}  // namespace quillmar::image
