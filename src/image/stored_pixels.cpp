/*
 * Moves pixels between Image and Pixels8, answering three channels each way; resizing goes through
 * an Image and back, and the first step that fails ends the call with its error.
 */
#include "image/stored_pixels.h"

namespace quillmar::image {

namespace {

RgbPixels rgb_of(const Pixels8& pixels) {
  RgbPixels rgb{pixels.width, pixels.height, {}};
  if (pixels.channels == 3) {
    rgb.data = pixels.data;
    return rgb;
  }
  // Steps by the input's channel count but copies only the first three, so alpha is dropped
  // without blending.
  const size_t n = size_t(pixels.width) * pixels.height;
  rgb.data.resize(n * 3);
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) rgb.data[i * 3 + c] = pixels.data[i * pixels.channels + c];
  return rgb;
}

}  // namespace

Result<Pixels8> stored_pixels(const Image& image) {
  auto rgb = QTRY(to_rgb8_as_stored(image));
  return Pixels8{rgb.width, rgb.height, 3, std::move(rgb.data)};
}

Result<Pixels8> resize_pixels(const Pixels8& pixels, Size size) {
  auto img = QTRY(image_from_rgb8(rgb_of(pixels)));
  auto sized = QTRY(resize_exact(img, size, Filter::Lanczos3));
  auto rgb = QTRY(to_rgb8(sized));
  return Pixels8{rgb.width, rgb.height, 3, std::move(rgb.data)};
}

}  // namespace quillmar::image
