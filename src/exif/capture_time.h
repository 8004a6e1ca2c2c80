#pragma once
// The capture time a photo's own EXIF data records (DateTimeOriginal), read from the file
// without starting ExifTool.

#include <libexif/exif-data.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace quillmar::exif {

// Seconds since 1970 of DateTimeOriginal (0x9003) of the primary image, the camera's clock
// read as UTC; none for any failure (no file, no EXIF, no tag, a malformed value).
std::optional<int64_t> read_exif_capture_time(const std::filesystem::path& path);
// The same over a parsed EXIF block.
std::optional<int64_t> exif_capture_time(const ExifData* data);

// "%Y:%m:%d %H:%M:%S" as UTC seconds; none unless the whole text matches with every field in
// range (a second of 60 counts as 59).
std::optional<int64_t> parse_exif_datetime(std::string_view text);

}  // namespace quillmar::exif
