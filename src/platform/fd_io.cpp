/*
 * Small independent calls on raw descriptors; none of them closes the one it is given.
 */
#include "platform/fd_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_io.h"

namespace quillmar::platform {

Result<int> create_new_file(const std::filesystem::path& path, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fail(os_error_text(errno));
  return fd;
}

Status read_exactly_at(int fd, void* out, size_t length, uint64_t offset) {
  auto* bytes = static_cast<char*>(out);
  size_t have = 0;
  while (have < length) {
    // `pread` leaves the file position alone. If 10 bytes are wanted at offset 100 and 4 arrive,
    // the next call asks for 6 at 104.
    ssize_t n = ::pread(fd, bytes + have, length - have, static_cast<off_t>(offset + have));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    // Zero means end of file; without this exit the loop would never finish.
    if (n == 0) return fail("the file got shorter while it was read");
    have += static_cast<size_t>(n);
  }
  return {};
}

std::optional<uint64_t> regular_file_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace quillmar::platform
