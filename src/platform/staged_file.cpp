#include "platform/staged_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file_io.h"

namespace quillmar::platform {

Result<StagedFile> StagedFile::create(const std::filesystem::path& final_path) {
  std::string pattern = final_path.string() + ".part-XXXXXX";
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  ::fchmod(fd, 0644);
  return StagedFile(fd, pattern, final_path);
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : fd_(other.fd_), temp_(std::move(other.temp_)), final_(std::move(other.final_)) {
  other.fd_ = -1;
  other.temp_.clear();
}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

Status StagedFile::write(std::string_view bytes) {
  if (fd_ < 0) return fail(os_error_text(EBADF));
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

Status StagedFile::truncate(uint64_t size) {
  if (fd_ < 0) return fail(os_error_text(EBADF));
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return fail(os_error_text(errno));
  if (::lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0) return fail(os_error_text(errno));
  return {};
}

Status StagedFile::commit() {
  if (fd_ < 0) return fail(os_error_text(EBADF));
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fail(os_error_text(errno));
  if (::rename(temp_.c_str(), final_.c_str()) != 0) return fail(os_error_text(errno));
  temp_.clear();
  return {};
}

}  // namespace quillmar::platform
