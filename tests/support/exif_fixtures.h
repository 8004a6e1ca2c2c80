#pragma once
// EXIF blocks that fill their APP1 segment, and JPEGs holding several EXIF segments, made from
// what the real ExifTool wrote: libexif adds the bulky entries (a maker note, PrintIM, ...) that
// ExifTool does not write from plain bytes, and sizes the last of them so that the block holds
// exactly 65,533 bytes, the most one segment holds.

#include <libexif/exif-data.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quillmar::testing {

inline constexpr size_t kFullExifBlock = 65533;  // 65535 less the segment's length field

// An entry of `format` UNDEFINED (or BYTE) with `size` bytes that repeat a short pattern.
struct BulkyEntry {
  ExifIfd ifd;
  ExifTag tag;
  uint32_t size = 0;  // ignored for the last entry, which is sized to fill the block
  ExifFormat format = EXIF_FORMAT_UNDEFINED;
};

// `block` (an APP1 payload, "Exif\0\0" on) with `bulky` added, written by libexif and grown to
// kFullExifBlock bytes; where libexif's padding of values to an even length leaves it one byte
// short, the block gets one trailing byte past its last value. Throws when the block does not load
// or cannot be made to fit.
std::string full_exif_block(const std::string& block, const std::vector<BulkyEntry>& bulky);

// The payloads of the JPEG's APP1 segments that start "Exif\0\0", in file order.
std::vector<std::string> exif_payloads(const std::string& jpeg);

// The JPEG with its EXIF APP1 segments replaced by one segment per payload, in that order, where
// the first of them stood (right after the start marker when there was none).
std::string with_exif_payloads(const std::string& jpeg, const std::vector<std::string>& payloads);

}  // namespace quillmar::testing
