#pragma once
// The delivery watermark: a mark image scaled to a share of the photo's long edge, faded by
// the opacity and laid over the photo at one of five places with a 2 % margin, all as the
// photo is displayed.

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "image/render_crop.h"

namespace quillmar::ftp {

struct WatermarkSettings {
  std::optional<std::string> image_path;
  std::string position;  // "top-left", "top-right", "bottom-left", "center"; else bottom-right
  int64_t opacity = 0;   // percent; 0 or less: no mark
  int64_t scale_pct = 20;
};

struct MarkOffset {
  int64_t x = 0;
  int64_t y = 0;
};

// Where the top-left corner of a `mark_w` x `mark_h` mark goes on a `photo_w` x `photo_h`
// photo. Offsets may be negative when the mark is larger than the photo.
MarkOffset mark_offset(const std::string& position, uint32_t photo_w, uint32_t photo_h,
                       uint32_t mark_w, uint32_t mark_h);

// Every alpha byte scaled by min(opacity, 100) / 100, unless that factor is 1.
void fade_mark(image::Pixels8& mark_rgba, int64_t opacity);

// `mark_rgba` laid over `photo_rgba` at `at` with straight alpha; what falls outside is cut.
void composite_over(image::Pixels8& photo_rgba, const image::Pixels8& mark_rgba, MarkOffset at);

// The mark laid over a photo whose pixels are on their stored grid and which viewers turn by
// its EXIF `orientation` (1..8; anything else counts as 1): the place and the mark's own
// upright are those of the photo as displayed, so the mark reads the right way in every viewer.
void stamp_displayed(image::Pixels8& photo_rgba, const image::Pixels8& mark_rgba,
                     const std::string& position, uint32_t orientation);

// RGB or RGBA pixels as RGBA (opaque where there was no alpha).
image::Pixels8 to_rgba(image::Pixels8 pixels);

// The mark as it will be laid: decoded by its extension, scaled for a photo of long edge
// `photo_long_edge`, faded. None when the settings ask for no mark or the mark file is
// missing or a folder; an error when it cannot be opened or decoded.
Result<std::optional<image::Pixels8>> prepare_mark(const WatermarkSettings& settings,
                                                   uint32_t photo_long_edge);

}  // namespace quillmar::ftp
