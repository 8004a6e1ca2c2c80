#pragma once
// The date change of one photo: "-AllDates" set or shifted in a direct image, and in a raw
// file's XMP sidecar (the raw file itself is never written).

#include <filesystem>
#include <string>

#include "exif/exiftool_write.h"

namespace quillmar::commands {

// `op` is "=", "+=" or "-=" (see datetime_operator); `value` goes to ExifTool unchanged.
exif::WriteOutcome adjust_file_datetime(const std::filesystem::path& exiftool,
                                        const std::string& path, const std::string& op,
                                        const std::string& value);

}  // namespace quillmar::commands
