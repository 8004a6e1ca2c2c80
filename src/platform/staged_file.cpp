/*
 * Collects output in a temporary file and puts it in place of the final path on commit. The
 * StagedFile owns the descriptor and the temp path until commit hands both to commit_replacing; if
 * it is destroyed before that, the temp file is unlinked. After a commit, successful or not, write
 * and truncate fail with EBADF.
 */
#include "platform/staged_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_io.h"
#include "platform/temp_journal.h"

namespace quillmar::platform {

namespace fs = std::filesystem;

Result<StagedFile> StagedFile::create(const fs::path& final_path) {
  // Refused before anything is written when the commit could only refuse it too.
  const fs::path landing = QTRY(replacement_target(final_path));
  fs::path temp;
  int fd = create_temp_file(landing.parent_path(), 0644, temp);
  if (fd < 0) return fail(os_error_text(errno));
  ::fchmod(fd, 0644);
  return StagedFile(fd, std::move(temp), final_path);
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : fd_(other.fd_),
      temp_(std::move(other.temp_)),
      final_(std::move(other.final_)),
      size_(other.size_),
      writeback_(other.writeback_) {
  other.fd_ = -1;
  // A moved-from path has an unspecified value, so it is cleared to keep the destructor from
  // unlinking the file.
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
    size_ += static_cast<uint64_t>(n);
  }
  writeback_.wrote_up_to(fd_, size_);
  return {};
}

Status StagedFile::truncate(uint64_t size) {
  if (fd_ < 0) return fail(os_error_text(EBADF));
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return fail(os_error_text(errno));
  // ftruncate leaves the offset alone: after 100 bytes cut to 40, the next write would land at 100
  // and leave 60 zero bytes between.
  if (::lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0) return fail(os_error_text(errno));
  size_ = size;
  writeback_.cut_to(size);
  return {};
}

Status StagedFile::commit() {
  if (fd_ < 0) return fail(os_error_text(EBADF));
  int fd = fd_;
  fd_ = -1;
  fs::path temp = std::move(temp_);
  temp_.clear();  // the commit removes it on failure
  return commit_replacing(fd, temp, final_);
}

}  // namespace quillmar::platform
