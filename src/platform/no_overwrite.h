#pragma once
// Placing a file at a name without ever replacing what is already there. Each call answers
// false when the name is taken, so the caller can try the next free name.

#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace quillmar::platform {

// Renames `source` to `target` unless something exists at `target` (renameat2 with
// RENAME_NOREPLACE; where the file system lacks it, a check right before the rename).
// The error is the system error text; EXDEV and the like come back as errors.
Result<bool> rename_no_replace(const std::filesystem::path& source,
                               const std::filesystem::path& target);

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
