#pragma once
// A decoded photo as the rest of the program sees it, on libvips. An image has a logical
// size (the photo's own pixel size, after any orientation applied) and a raster that may be
// smaller when the decoder already scaled it down on load; every resize works from the
// raster to an exact output size, so callers only ever think in logical sizes.
//
// Images from a file decode lazily and in one pass: use each decoded image for one output,
// or call materialized() first when it feeds several.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "image/fit.h"

typedef struct _VipsImage VipsImage;

namespace quillmar::image {

enum class Filter { Triangle, Lanczos3 };

// Tightly packed 8-bit RGB, row after row.
struct RgbPixels {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> data;
};

class Image {
 public:
  Image() = default;
  bool empty() const { return !raster_; }
  uint32_t width() const { return size_.width; }
  uint32_t height() const { return size_.height; }
  Size size() const { return size_; }
  // The EXIF orientation (1..8) still to be applied to the raster when pixels are produced.
  uint32_t pending_orientation() const { return orientation_; }

  // Internal: the raster and what keeps its source bytes alive.
  struct Raster;
  Image(std::shared_ptr<Raster> raster, Size size, uint32_t orientation)
      : raster_(std::move(raster)), size_(size), orientation_(orientation) {}
  const std::shared_ptr<Raster>& raster() const { return raster_; }

 private:
  std::shared_ptr<Raster> raster_;
  Size size_;
  uint32_t orientation_ = 1;
};

// Decodes a file by its content (JPEG, PNG, WebP and what else libvips reads safely) into
// 8-bit RGB (alpha dropped). With `wanted_long_edge` above 0, a JPEG or WebP is scaled down
// while decoding as far as it can stay at or above that long edge. Errors carry the codec's
// or the system's text.
Result<Image> decode_image_file(const std::filesystem::path& path, uint32_t wanted_long_edge = 0);
Result<Image> decode_image_buffer(std::string bytes, uint32_t wanted_long_edge = 0);

// Decodes with libvips' loader for `format` ("jpeg", "png", "webp", "tiff"), never by sniffing
// the content; the header's size is checked against `max_pixels` (0: no limit) before any pixel
// is decoded ("image too large: {w}x{h}"), and so are the bytes its pixels take in the file's own
// sample format against `max_bytes` (0: no limit). Orientation is left as stored.
Result<Image> decode_image_file_as(const std::filesystem::path& path, std::string_view format,
                                   uint64_t max_pixels, uint64_t max_bytes = 0);

// The image on its stored pixel grid: any pending orientation dropped, the raster's own size.
// Only for places that work "as stored" (crops are defined on that grid).
Image as_stored(const Image& image);
// The pixels as stored (no orientation).
Result<RgbPixels> to_rgb8_as_stored(const Image& image);

// A rectangle of pixels, in columns and rows of the stored grid.
struct PixelArea {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};
// Decodes the whole image as stored but keeps only the pixels of `area`, which must lie inside
// it; the full raster is never held in memory.
Result<RgbPixels> to_rgb8_area_as_stored(const Image& image, PixelArea area);

// The image turned by an EXIF orientation (2..8; anything else leaves it as it is). Width and
// height swap for 5 to 8. Nothing is computed until pixels are produced.
Image apply_orientation(const Image& image, uint32_t orientation);

// The image resampled to exactly `size`.
Result<Image> resize_exact(const Image& image, Size size, Filter filter);

// The image with its raster held in memory at its logical size and orientation applied, so
// that it can feed several outputs.
Result<Image> materialized(const Image& image);

// A baseline JPEG of the image, without metadata.
Result<std::string> encode_jpeg(const Image& image, uint8_t quality);

// The image's pixels (orientation applied).
Result<RgbPixels> to_rgb8(const Image& image);

// An image from packed 8-bit RGB pixels.
Result<Image> image_from_rgb8(RgbPixels pixels);

}  // namespace quillmar::image
