#pragma once
// The EXIF orientation a file records for its primary image.

#include <cstdint>
#include <filesystem>

namespace quillmar::exif {

// Tag 0x0112 of the primary image, its first value stored as a byte, short or long; 1 when
// the file cannot be read, has no EXIF data or no such tag, or stores another type.
uint32_t read_file_orientation(const std::filesystem::path& path);

}  // namespace quillmar::exif
