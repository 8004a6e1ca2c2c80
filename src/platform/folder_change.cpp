/*
 * Creates and renames folders with single system calls and answers failures as a ChangeError with
 * both the errno value and its text. rename_no_replace leaves the check for a taken name to the
 * kernel and falls back on its own check plus rename_same_entry where the kernel or file system
 * lacks the flag.
 */
#include "platform/folder_change.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/file_io.h"

namespace quillmar::platform {

namespace {

tl::unexpected<ChangeError> last_error() {
  int err = errno;
  return tl::unexpected(ChangeError{err, os_error_text(err)});
}

}  // namespace

tl::expected<void, ChangeError> make_folder(const std::filesystem::path& path) {
  // The umask narrows 0777 to the user's usual folder permissions.
  if (::mkdir(path.c_str(), 0777) != 0) return last_error();
  return {};
}

tl::expected<void, ChangeError> rename_no_replace(const std::filesystem::path& from,
                                                  const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return last_error();
  // EINVAL is also the answer for a folder moved into itself; the plain rename repeats it.
  struct stat st {};
  // lstat, so that a link whose end is missing still counts as a taken name.
  if (::lstat(to.c_str(), &st) == 0)
    return tl::unexpected(ChangeError{EEXIST, os_error_text(EEXIST)});
  return rename_same_entry(from, to);
}

tl::expected<void, ChangeError> rename_same_entry(const std::filesystem::path& from,
                                                  const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

bool is_same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa {
  }, sb{};
  // `a` may be a link to the folder, while `b` is looked at without following. Inode numbers are
  // unique only within a device, so both are compared.
  if (::stat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
  return S_ISDIR(sb.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace quillmar::platform
