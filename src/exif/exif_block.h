#pragma once
// Finds a file's EXIF block and hands it to libexif. JPEG files go through libexif's own
// loader; PNG (eXIf) and WebP (EXIF chunk) have their block located here first; TIFF-based
// files (DNG, NEF, CR2, ARW, TIFF) are walked from IFD0 to the EXIF sub-IFD with a few small
// reads, so a 20 MB raw costs a few KiB. Values are kept as written: libexif's fix-ups
// (FOLLOW_SPECIFICATION) are off.

#include <libexif/exif-data.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace quillmar::exif {

struct ExifDataDeleter {
  void operator()(ExifData* d) const { exif_data_unref(d); }
};
using ExifDataPtr = std::unique_ptr<ExifData, ExifDataDeleter>;

// The parsed EXIF data of the file, or null when the file has none that can be read. The
// file is read through an 8 KiB buffer. For a TIFF-based file only IFD0's Orientation and the
// EXIF sub-IFD's DateTimeOriginal are taken.
ExifDataPtr load_exif_data(const std::filesystem::path& path);
// The same over bytes in memory.
ExifDataPtr load_exif_data_from_bytes(std::span<const unsigned char> bytes);
// Adds an entry to `ifd` holding a copy of `bytes` (`components` values of `format`).
void add_exif_entry(ExifContent* ifd, ExifTag tag, ExifFormat format, unsigned long components,
                    const unsigned char* bytes, unsigned size);
// An EXIF block as a JPEG's APP1 segment holds it: "Exif\0\0", then the TIFF data.
ExifDataPtr load_exif_block(std::span<const unsigned char> block);

}  // namespace quillmar::exif
