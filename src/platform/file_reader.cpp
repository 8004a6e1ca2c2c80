/*
 * Reads a local file front to back through one owned descriptor: open() hands it to a FileReader,
 * and read() continues where the previous call stopped, because the kernel keeps the offset.
 */
#include "platform/file_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_io.h"

namespace quillmar::platform {

Result<FileReader> FileReader::open(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(os_error_text(errno));
  return FileReader(fd);
}

FileReader::~FileReader() {
  // A moved-from reader holds -1 and closes nothing.
  if (fd_ >= 0) ::close(fd_);
}

Result<size_t> FileReader::read(char* buf, size_t cap) {
  for (;;) {
    ssize_t n = ::read(fd_, buf, cap);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return fail(os_error_text(errno));
  }
}

}  // namespace quillmar::platform
