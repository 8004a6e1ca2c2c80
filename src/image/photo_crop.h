#pragma once
// A stored crop: a rectangle as fractions of the image, and the straighten angle that turns the
// picture about its centre before the rectangle is cut. Single precision, as stored.

#include <string>

namespace quillmar::image {

struct PhotoCrop {
  std::string file_path;
  float crop_x = 0, crop_y = 0, crop_w = 1, crop_h = 1;
  float rotation_deg = 0;
};

// True when the crop would change nothing (tested on the values before any clamping).
bool is_identity_crop(const PhotoCrop& crop);

}  // namespace quillmar::image
