/*
 * Loads, scales and fades a mark, then blends it into a photo's pixels in place. prepare_mark
 * yields the upright mark for a given long edge, and stamp_displayed places it: the offset is
 * worked out on the displayed picture, and for a turned photo both the rectangle and the mark are
 * mapped back to the stored grid before composite_over blends them. The blending steps four bytes
 * per pixel in both buffers, so a photo without alpha has to go through to_rgba first.
 */
#include "ftp/watermark.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "ftp/send_plan.h"
#include "image/rgba_pixels.h"
#include "platform/file_reader.h"

namespace quillmar::ftp {

namespace {

// 512 MiB divided by four bytes per RGBA pixel, which is 134217728 pixels; prepare_mark passes it
// to the decoder as the limit.
constexpr uint64_t kMaxMarkPixels = (uint64_t{512} << 20) / 4;

// The loader a mark's extension names; empty for none we read.
std::string format_for(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".png") return "png";
  if (ext == ".jpg" || ext == ".jpeg" || ext == ".jpe") return "jpeg";
  return "";
}

// Signed, because a mark larger than the photo gives corners outside the grid; composite_over cuts
// those parts off.
struct GridPoint {
  int64_t x = 0, y = 0;
};

// The stored-grid pixel that a viewer shows at (x, y) of the displayed picture, for a stored grid
// of `w` x `h` turned by EXIF orientation `o`.
GridPoint stored_point(uint32_t o, int64_t x, int64_t y, int64_t w, int64_t h) {
  // `w` and `h` are the stored sides, not the displayed ones. A 4x3 grid with orientation 6 is
  // shown as 3x4, and its displayed (0, 0) comes from stored (0, 2), the bottom-left pixel.
  switch (o) {
    case 2:
      return {w - 1 - x, y};
    case 3:
      return {w - 1 - x, h - 1 - y};
    case 4:
      return {x, h - 1 - y};
    case 5:
      return {y, x};
    case 6:
      return {y, h - 1 - x};
    case 7:
      return {w - 1 - y, h - 1 - x};
    case 8:
      return {w - 1 - y, x};
    default:
      return {x, y};
  }
}

bool swaps_sides(uint32_t o) {
  return o >= 5 && o <= 8;
}

// The upright mark turned onto the stored grid, so that orientation `o` shows it upright again.
image::Pixels8 mark_on_stored_grid(const image::Pixels8& mark, uint32_t o) {
  const bool swap = swaps_sides(o);
  image::Pixels8 out{swap ? mark.height : mark.width, swap ? mark.width : mark.height, 4,
                     std::vector<uint8_t>(mark.data.size())};
  // The mapping is one to one, so each pixel of `out` is written exactly once. It is given the
  // sides of `out`, because the turned mark is the stored grid here.
  for (int64_t y = 0; y < mark.height; ++y) {
    for (int64_t x = 0; x < mark.width; ++x) {
      const GridPoint s = stored_point(o, x, y, out.width, out.height);
      std::copy_n(&mark.data[(y * mark.width + x) * 4], 4, &out.data[(s.y * out.width + s.x) * 4]);
    }
  }
  return out;
}

}  // namespace

MarkOffset mark_offset(const std::string& position, uint32_t photo_w, uint32_t photo_h,
                       uint32_t mark_w, uint32_t mark_h) {
  const int64_t W = photo_w, H = photo_h, w = mark_w, h = mark_h;
  // For a 6000x4000 photo the margin is 120, so a 1200x300 mark goes to (4680, 3580) at
  // bottom-right and to (2400, 1850) at "center", which uses no margin.
  const int64_t m = static_cast<int64_t>(std::round(0.02f * static_cast<float>(std::max(W, H))));
  if (position == "top-left") return {m, m};
  if (position == "top-right") return {W - (w + m), m};
  if (position == "bottom-left") return {m, H - (h + m)};
  if (position == "center") return {(W - w) / 2, (H - h) / 2};
  return {W - (w + m), H - (h + m)};
}

void fade_mark(image::Pixels8& mark, int64_t opacity) {
  // Only the upper end is capped here, so 150 counts as 100; prepare_mark has already returned for
  // 0 or less. At 50 an alpha of 255 becomes 127.5 and rounds to 128.
  const float o = static_cast<float>(std::min<int64_t>(opacity, 100)) / 100.0f;
  if (!(std::fabs(o - 1.0f) > 1.1920929e-7f)) return;
  for (size_t i = 3; i < mark.data.size(); i += 4)
    mark.data[i] = static_cast<uint8_t>(std::clamp(std::round(mark.data[i] * o), 0.0f, 255.0f));
}

void composite_over(image::Pixels8& photo, const image::Pixels8& mark, MarkOffset at) {
  // Cutting the rectangle to the photo first keeps both pixel indices in range; without an overlap
  // one of the loops is empty and nothing is drawn.
  const int64_t x0 = std::max<int64_t>(0, at.x), y0 = std::max<int64_t>(0, at.y);
  const int64_t x1 = std::min<int64_t>(photo.width, at.x + int64_t(mark.width));
  const int64_t y1 = std::min<int64_t>(photo.height, at.y + int64_t(mark.height));
  for (int64_t y = y0; y < y1; ++y) {
    for (int64_t x = x0; x < x1; ++x) {
      const uint8_t* fg = &mark.data[((y - at.y) * mark.width + (x - at.x)) * 4];
      uint8_t* bg = &photo.data[(y * photo.width + x) * 4];
      // Besides saving work, this keeps `a` above 0 for the division below.
      if (fg[3] == 0) continue;
      if (fg[3] == 255) {
        std::copy(fg, fg + 4, bg);
        continue;
      }
      const float fa = fg[3] / 255.0f, ba = bg[3] / 255.0f;
      // fa + ba - fa * ba, in the form that stays exactly 1 over an opaque photo.
      const float a = 1.0f - (1.0f - fa) * (1.0f - ba);
      for (int c = 0; c < 3; ++c) {
        const float v = (fg[c] / 255.0f * fa + bg[c] / 255.0f * ba * (1.0f - fa)) / a;
        bg[c] = static_cast<uint8_t>(std::clamp(255.0f * v, 0.0f, 255.0f));
      }
      bg[3] = static_cast<uint8_t>(std::clamp(255.0f * a, 0.0f, 255.0f));
    }
  }
}

void stamp_displayed(image::Pixels8& photo, const image::Pixels8& mark, const std::string& position,
                     uint32_t orientation) {
  const uint32_t o = orientation >= 1 && orientation <= 8 ? orientation : 1;
  const bool swap = swaps_sides(o);
  const uint32_t shown_w = swap ? photo.height : photo.width;
  const uint32_t shown_h = swap ? photo.width : photo.height;
  const MarkOffset at = mark_offset(position, shown_w, shown_h, mark.width, mark.height);
  if (o == 1) return composite_over(photo, mark, at);
  // The displayed rectangle's opposite corners land on the stored rectangle's corners; its
  // top-left is the smaller of each.
  const GridPoint a = stored_point(o, at.x, at.y, photo.width, photo.height);
  // The -1 makes the far corner the mark's last pixel, not the one past it. With orientation 6, a
  // stored 4000x3000 photo and a 600x200 mark at bottom-right, `at` is (2320, 3720), the corners
  // land on (3720, 679) and (3919, 80), and the turned 200x600 mark goes to (3720, 80).
  const GridPoint b = stored_point(o, at.x + int64_t(mark.width) - 1,
                                   at.y + int64_t(mark.height) - 1, photo.width, photo.height);
  composite_over(photo, mark_on_stored_grid(mark, o), {std::min(a.x, b.x), std::min(a.y, b.y)});
}

image::Pixels8 to_rgba(image::Pixels8 pixels) {
  if (pixels.channels == 4) return pixels;
  const size_t n = size_t(pixels.width) * pixels.height;
  std::vector<uint8_t> out(n * 4);
  for (size_t i = 0; i < n; ++i) {
    for (int c = 0; c < 3; ++c) out[i * 4 + c] = pixels.data[i * pixels.channels + c];
    out[i * 4 + 3] = 255;
  }
  return image::Pixels8{pixels.width, pixels.height, 4, std::move(out)};
}

Result<std::optional<image::Pixels8>> prepare_mark(const WatermarkSettings& settings,
                                                   uint32_t photo_long_edge) {
  if (!settings.image_path || settings.opacity <= 0) return std::nullopt;
  const std::string& path = *settings.image_path;
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  // Comes before the open below, so a missing mark means a photo without one, while a file that
  // exists but cannot be opened is an error.
  if (ec || !std::filesystem::exists(st) || std::filesystem::is_directory(st)) return std::nullopt;

  if (auto opened = platform::FileReader::open(path); !opened)
    return fail(std::move(opened).error().context("opening watermark " + path));
  const std::string format = format_for(path);
  auto decoded = format.empty()
                     ? Result<image::Pixels8>(fail("no image format for this file extension"))
                     : image::decode_rgba_file_as(path, format, kMaxMarkPixels);
  if (!decoded) return fail(std::move(decoded).error().context("decoding watermark " + path));
  image::Pixels8 mark = std::move(*decoded);

  const float scale = static_cast<float>(std::clamp<int64_t>(settings.scale_pct, 1, 100)) / 100.0f;
  const uint32_t target =
      std::max(1u, round_to_pixels(scale * static_cast<float>(photo_long_edge)));
  // A small mark is enlarged as well: with a photo long edge of 6000 and 20 percent the target is
  // 1200, so a 300x100 mark gets q = 4 and becomes 1200x400.
  const float q =
      static_cast<float>(target) / static_cast<float>(std::max(mark.width, mark.height));
  const image::Size box{std::max(1u, round_to_pixels(mark.width * q)),
                        std::max(1u, round_to_pixels(mark.height * q))};
  if (box != image::Size{mark.width, mark.height}) {
    auto sized = image::resize_rgba(mark, fit_into_box({mark.width, mark.height}, box));
    if (!sized) return fail(std::move(sized).error().context("decoding watermark " + path));
    mark = std::move(*sized);
  }
  fade_mark(mark, settings.opacity);
  return std::optional<image::Pixels8>(std::move(mark));
}

}  // namespace quillmar::ftp
