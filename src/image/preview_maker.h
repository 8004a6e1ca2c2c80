#pragma once
// Any supported photo, camera raw files included, to an upright JPEG fitted to a long edge.
// Raw files are never decoded as raw: the camera's embedded JPEG, extracted with ExifTool,
// stands in for them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "image/fit.h"
#include "image/image.h"

namespace quillmar::image {

struct PreviewSource {
  Image image;
  uint32_t orientation = 1;
  // The message for a decode that fails once pixels are read (decoding is lazy): a damaged
  // or truncated file shows up only then.
  std::string failure_prefix;  // "decode <path>: ", or empty for the one embedded-JPEG text
  std::string embedded_failure;
  std::string decode_failure(const std::string& cause) const {
    return failure_prefix.empty() ? embedded_failure : failure_prefix + cause;
  }
};

// Failures are messages (text) shown to the user as they stand.
template <class T>
using Made = tl::expected<T, std::string>;

// Decodes the photo. Without an ExifTool path the file is decoded itself, its orientation read
// from its own EXIF data; with one (raw files) the embedded JPEG is taken, its orientation
// asked of ExifTool. `wanted_long_edge` lets the decoder scale down on load.
Made<PreviewSource> load_preview_source(const std::filesystem::path& path,
                                        const std::optional<std::filesystem::path>& exiftool,
                                        uint32_t wanted_long_edge);

// "exiftool -n -s3 -Orientation"; 1 when it cannot run or prints no number.
uint32_t exiftool_orientation(const std::filesystem::path& exiftool,
                              const std::filesystem::path& path);

// The image fitted within the long edge (the same image when it already fits).
Made<Image> fit_within_long_edge(const Image& image, uint32_t long_edge);

// The first output of a freshly loaded source: the oriented image fitted within the long edge
// and held in memory, so that a file that fails only once its pixels are read answers the
// source's decode message, and the image can feed further outputs.
Made<Image> first_output(const PreviewSource& source, const Image& oriented, uint32_t long_edge);

// Writes a baseline JPEG: to a temporary name in the destination's folder, then renamed over
// the destination, so a partial file never stands under the final name.
Made<void> write_jpeg(const Image& image, const std::filesystem::path& dest, uint8_t quality);

// load, orient, fit, write; answers the oriented source size before scaling.
Made<Size> make_preview(const std::filesystem::path& source, const std::filesystem::path& dest,
                        const std::optional<std::filesystem::path>& exiftool, uint32_t long_edge,
                        uint8_t quality);

}  // namespace quillmar::image
