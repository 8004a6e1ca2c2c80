#pragma once
// The application segments at the head of a JPEG file (APP0..APP15 before the image data), read
// as they stand so that a re-encode can carry some of them into its output.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::image {

struct JpegSegment {
  uint8_t marker = 0;  // 0xE0..0xEF
  std::string bytes;   // the whole segment: 0xFF, the marker, the length and the payload
  // The payload, after the two length bytes.
  std::string_view payload() const { return std::string_view(bytes).substr(4); }
};

// The APPn segments before the first scan, in file order. A file that is not a JPEG or cannot
// be read gives none; a segment cut short by the end of the file ends the list.
std::vector<JpegSegment> read_jpeg_app_segments(const std::filesystem::path& path);

}  // namespace quillmar::image
