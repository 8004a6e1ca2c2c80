#pragma once
// Creating a file at a name without ever replacing what is already there. Each call answers
// false when the name is taken, so the caller can try the next free name. (Renames that never
// replace are in platform/folder_change.h.)
//
// The bytes go first into a hidden temporary file in the target's folder, which is synced and
// only then placed at the final name, so a process killed mid-copy never leaves a part of a file
// under that name. What such a kill leaves is a name `is_in_flight_copy_name` knows.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace quillmar::platform {

// Copies the bytes of `source` into a new file `target` (mode 0644, or the source's permission
// bits with `keep_source_mode`). Nothing is ever left under `target` but the whole copy; a
// failed copy removes its temporary file.
Result<bool> copy_file_exclusive(const std::filesystem::path& source,
                                 const std::filesystem::path& target,
                                 bool keep_source_mode = false);

// Writes `bytes` into a new file `target` (mode 0644), placed whole as above. The error of a
// failed create is "creating {target}: ...", of a failed write "writing {target}: ...".
Result<bool> write_file_exclusive(const std::filesystem::path& target, std::string_view bytes);

// A file opened to be copied from: the descriptor, which the caller then owns, and its
// permission bits. A folder fails with the text of EISDIR; other errors are the system's text.
struct CopySource {
  int fd;
  mode_t mode;
};
Result<CopySource> open_copy_source(const std::filesystem::path& source);
// Copies everything from `in` to `out` (inside the kernel where it can). The error is the
// system error text.
Status copy_contents(int in, int out);

// True when both paths name the same file (same device and inode, links followed).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// The temporary name of a copy in flight: ".quillmar-copy-<pid>-<n>-<8 hex>.part", hidden,
// unique per process and copy, and with no photo's extension.
std::string in_flight_copy_name();
bool is_in_flight_copy_name(std::string_view name);

}  // namespace quillmar::platform
