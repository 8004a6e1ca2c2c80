/*
 * Lists the subfolders of a folder and looks one level further down to tell which of them have
 * subfolders of their own. Both levels use the same filter, listed(), so `has_children` agrees
 * with what listing that subfolder would show.
 */
#include "platform/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::platform {

namespace {

bool is_real_folder(int dir_fd, const dirent* e) {
  if (e->d_type == DT_DIR) return true;
  // Only file systems that leave the type unknown cost an extra stat.
  if (e->d_type != DT_UNKNOWN) return false;
  struct stat st {};
  return ::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

bool listed(int dir_fd, const dirent* e) {
  // The cheap name test runs first; it also drops "." and "..".
  return e->d_name[0] != '.' && is_real_folder(dir_fd, e);
}

bool has_listable_subfolder(int parent_fd, const char* name) {
  // A subfolder that cannot be opened is still listed, but as having no children.
  int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  bool found = false;
  while (const dirent* e = ::readdir(dir)) {
    // `fd` now belongs to `dir` and stays valid until closedir, which closes it.
    if (listed(fd, e)) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace

std::optional<std::vector<Subfolder>> list_subfolders(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return std::nullopt;
  const int fd = ::dirfd(dir);
  std::vector<Subfolder> out;
  while (const dirent* e = ::readdir(dir))
    if (listed(fd, e)) out.push_back({e->d_name, has_listable_subfolder(fd, e->d_name)});
  ::closedir(dir);
  return out;
}

}  // namespace quillmar::platform
