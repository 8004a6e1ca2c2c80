#pragma once
// Finds a file's EXIF block and hands it to libexif. JPEG files go through libexif's own
// loader; TIFF-based files (DNG, NEF, CR2, ARW, TIFF), PNG (eXIf) and WebP (EXIF chunk) have
// their block located here first.

#include <libexif/exif-data.h>

#include <filesystem>
#include <memory>

namespace quillmar::exif {

struct ExifDataDeleter {
  void operator()(ExifData* d) const { exif_data_unref(d); }
};
using ExifDataPtr = std::unique_ptr<ExifData, ExifDataDeleter>;

// The parsed EXIF data of the file, or null when the file has none that can be read. The
// file is read through an 8 KiB buffer; at most 4 MiB of a TIFF-based file is read.
ExifDataPtr load_exif_data(const std::filesystem::path& path);

}  // namespace quillmar::exif
