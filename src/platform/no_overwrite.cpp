#include "platform/no_overwrite.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/fd.h"
#include "platform/file_io.h"

namespace quillmar::platform {

namespace {

Status write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

// Opens `target` for writing only if nothing is there; -1 with errno set otherwise.
int create_exclusive(const std::filesystem::path& target) {
  return ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

Status copy_by_reading(int in, int out) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) return {};
    QTRY_VOID(write_all(out, buffer.data(), static_cast<size_t>(n)));
  }
}

// The kernel copies inside the page cache (or shares extents) without a round trip through
// our memory; where it cannot for these two files, the bytes are read and written instead.
Status copy_contents(int in, int out) {
  bool any = false;
  for (;;) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
    if (n > 0) {
      any = true;
      continue;
    }
    if (n == 0) return {};
    if (errno == EINTR) continue;
    if (!any && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                 errno == EPERM))
      return copy_by_reading(in, out);
    return fail(os_error_text(errno));
  }
}

}  // namespace

Result<bool> copy_file_exclusive(const std::filesystem::path& source,
                                 const std::filesystem::path& target) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return fail(os_error_text(errno));
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return fail(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  Fd out(create_exclusive(target));
  if (out.get() < 0) {
    if (errno == EEXIST) return false;
    return fail(os_error_text(errno));
  }
  auto copied = [&]() -> Status {
    QTRY_VOID(copy_contents(in.get(), out.get()));
    if (out.close_checked() != 0) return fail(os_error_text(errno));
    return {};
  }();
  if (!copied) {
    out.close_checked();
    ::unlink(target.c_str());
    return fail(copied.error());
  }
  return true;
}

Result<bool> write_file_exclusive(const std::filesystem::path& target, std::string_view bytes) {
  Fd out(create_exclusive(target));
  if (out.get() < 0) {
    if (errno == EEXIST) return false;
    return fail(Error(os_error_text(errno)).context("creating " + target.string()));
  }
  Status written = write_all(out.get(), bytes.data(), bytes.size());
  if (written && out.close_checked() != 0) written = fail(os_error_text(errno));
  if (!written) {
    out.close_checked();
    ::unlink(target.c_str());
    return fail(std::move(written).error().context("writing " + target.string()));
  }
  return true;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace quillmar::platform
