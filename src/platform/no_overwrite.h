#pragma once
// Creating a file at a name without ever replacing what is already there. Each call answers
// false when the name is taken, so the caller can try the next free name. (Renames that never
// replace are in platform/folder_change.h.)

#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace quillmar::platform {

// Copies the bytes of `source` into a new file `target` created exclusively (mode 0644).
// A failed copy removes what it created.
Result<bool> copy_file_exclusive(const std::filesystem::path& source,
                                 const std::filesystem::path& target);

// Writes `bytes` into a new file `target` created exclusively (mode 0644). The error of a
// failed create is "creating {target}: ...", of a failed write "writing {target}: ...".
Result<bool> write_file_exclusive(const std::filesystem::path& target, std::string_view bytes);

// True when both paths name the same file (same device and inode, links followed).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace quillmar::platform
