#pragma once
// Finding the ExifTool program: "<program dir>/binaries/exiftool", else `exiftool` on PATH.
// The working directory is never searched.

#include <filesystem>

#include "core/app.h"
#include "core/error.h"

namespace quillmar::exif {

// The text of the error when no ExifTool is found.
inline constexpr const char* kExiftoolNotFound =
    "exiftool binary not found. Run `apt-get install libimage-exiftool-perl` to install.";

// When the program folder is unknown, PATH is still searched; the error then says so
// ("resolving resource dir").
Result<std::filesystem::path> resolve_exiftool_path(const AppHandle& app);
// The same search from a given program folder (empty: PATH only).
Result<std::filesystem::path> resolve_exiftool_path_in(const std::filesystem::path& program_dir);

}  // namespace quillmar::exif
