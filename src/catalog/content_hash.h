#pragma once
// The catalogue's content hash: SHA-256 of a file's whole content.

#include <filesystem>
#include <string>

#include "core/error.h"

namespace quillmar::catalog {

// 64 lowercase hexadecimal characters. Reads in 1 MiB pieces through one buffer, so a large
// raw file costs no more memory than that. Errors: "open <path>" or "read", with the system's
// error as cause.
Result<std::string> file_content_hash(const std::filesystem::path& path);

}  // namespace quillmar::catalog
