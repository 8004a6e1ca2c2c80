/*
 * Takes device, inode, modification time and size from a single `stat`, so a link yields its
 * target's identity.
 */
#include "platform/file_identity.h"

#include <sys/stat.h>

namespace quillmar::platform {

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // The time is joined into nanoseconds: 2 s and 5 ns give 2,000,000,005.
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                      int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                      static_cast<int64_t>(st.st_size)};
}

}  // namespace quillmar::platform
