#pragma once
// Creating a file at a name without ever replacing what is already there. Each call answers
// false when the name is taken, so the caller can try the next free name. (Renames that never
// replace are in platform/folder_change.h.)
//
// The bytes go first into a hidden temporary file in the target's folder, which is synced and
// only then placed at the final name, so a process killed mid-copy never leaves a part of a file
// under that name. What such a kill leaves is a temporary name of platform/temp_journal.h.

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

// A whole copy of a file, synced, waiting under a hidden temporary name in the folder of its
// final name, which is chosen later: copies can be made side by side ahead of time and still be
// named one after the other. Dropped unplaced, the temporary file is removed.
class StagedCopy {
 public:
  // Copies `source` into a new hidden file in `folder` (mode 0644, or the source's permission
  // bits with `keep_source_mode`) and syncs it. Errors are the system's text.
  static Result<StagedCopy> make(const std::filesystem::path& source,
                                 const std::filesystem::path& folder,
                                 bool keep_source_mode = false);
  StagedCopy(StagedCopy&& other) noexcept;
  StagedCopy& operator=(StagedCopy&&) = delete;
  ~StagedCopy();

  // Gives the copy the name `target` (in the folder it was made in) unless that name is taken:
  // false, and the copy stays staged for another name. The new name is durable once the folder
  // is synced (`sync_folder`), which one sync after several placements does for them all.
  Result<bool> place(const std::filesystem::path& target);

 private:
  explicit StagedCopy(std::filesystem::path temp) : temp_(std::move(temp)) {}
  std::filesystem::path temp_;  // empty once placed
};

// Syncs a folder so that the names just placed in it survive a crash. The error is the system
// error text; file systems that cannot sync a folder count as synced.
Status sync_folder(const std::filesystem::path& folder);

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

}  // namespace quillmar::platform
