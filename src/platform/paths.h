#pragma once
// Where the application keeps its files on Linux (XDG base directories).

#include <filesystem>

#include "core/app.h"

namespace quillmar::platform {

inline constexpr const char* kIdentifier = "com.quillmar.desktop";

// ${XDG_DATA_HOME:-~/.local/share}/<identifier>; empty when neither variable gives a folder.
std::filesystem::path app_data_dir();
// ${XDG_CACHE_HOME:-~/.cache}/<identifier>.
std::filesystem::path app_cache_dir();
// The folder of the running program (where binaries/ and models/ sit beside it).
std::filesystem::path program_dir();
// A private folder for generated files: ${XDG_RUNTIME_DIR:-cache dir}/<identifier>, mode 0700.
std::filesystem::path private_temp_dir();

AppPaths default_app_paths();

}  // namespace quillmar::platform
