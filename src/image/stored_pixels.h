#pragma once
// Bridges between decoded images and the plain pixel buffers the crop renderer works on.

#include "core/error.h"
#include "image/image.h"
#include "image/render_crop.h"

namespace quillmar::image {

// The image's pixels on the stored grid (no orientation), as RGB.
Result<Pixels8> stored_pixels(const Image& image);

// The pixels resampled to exactly `size` with a Lanczos-3 filter; RGBA comes back as RGB
// (the renderer's fill is opaque, so nothing is lost).
Result<Pixels8> resize_pixels(const Pixels8& pixels, Size size);

}  // namespace quillmar::image
