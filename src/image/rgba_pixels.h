#pragma once
// Pixels with their alpha kept, for images laid over photos (a delivery watermark).

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/error.h"
#include "image/fit.h"
#include "image/render_crop.h"

namespace quillmar::image {

// Decodes with libvips' loader for `format` ("png" or "jpeg"), never by sniffing, into 8-bit
// RGBA (opaque when the file has no alpha). The header's size is checked against `max_pixels`
// before any pixel is decoded ("image too large: {w}x{h}").
Result<Pixels8> decode_rgba_file_as(const std::filesystem::path& path, std::string_view format,
                                    uint64_t max_pixels);

// RGBA pixels resampled to exactly `size` with a Lanczos-3 filter.
Result<Pixels8> resize_rgba(const Pixels8& pixels, Size size);

}  // namespace quillmar::image
