#pragma once
// The one crop renderer: zip export, file transfer and FTP delivery all call it, so a crop looks
// the same however the photo leaves the system. It works on the stored pixel grid.

#include <cstdint>
#include <vector>

#include "image/photo_crop.h"

namespace quillmar::image {

// Tightly packed 8-bit pixels with 3 (RGB) or 4 (RGBA) channels, row after row.
struct Pixels8 {
  uint32_t width = 0;
  uint32_t height = 0;
  int channels = 3;
  std::vector<uint8_t> data;
};

// The rectangle a crop cuts from a `width` x `height` grid once it is straightened (which keeps
// the grid's size): inside the grid, one pixel or more each way except that `crop_x` or
// `crop_y` of 1 cuts no columns or rows.
struct CropCut {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};
CropCut crop_cut(uint32_t width, uint32_t height, const PhotoCrop& crop);
// Whether the crop turns the pixels before it cuts them.
bool crop_straightens(const PhotoCrop& crop);

// Straightens (|angle| >= 0.01, clamped to ±45; the answer is then RGBA with opaque black fill)
// and cuts the rectangle; an identity crop answers the pixels unchanged. `crop_x` or `crop_y`
// of 1 answers an image without columns or rows. Single precision throughout.
Pixels8 render_crop(Pixels8 image, const PhotoCrop& crop);

}  // namespace quillmar::image
