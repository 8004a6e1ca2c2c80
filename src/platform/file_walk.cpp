#include "platform/file_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/temp_journal.h"

namespace quillmar::platform {

namespace {

std::string join(const std::string& folder, const char* name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// `dir_fd` is owned here; the folder is read by descriptor so a renamed parent cannot send
// the walk elsewhere.
void walk_folder(int dir_fd, const std::string& path, int depth, int max_depth,
                 const std::function<void(const std::string&)>& visit) {
  DIR* dir = ::fdopendir(dir_fd);
  if (!dir) {
    ::close(dir_fd);
    return;
  }
  while (const dirent* e = ::readdir(dir)) {
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
    }
    if (type == DT_REG) {
      // A copy still in flight, or one a killed run left, is no file of the folder yet.
      if (!is_temp_name(name)) visit(join(path, name));
    } else if (type == DT_DIR && (max_depth == 0 || depth + 1 < max_depth)) {
      int child = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) walk_folder(child, join(path, name), depth + 1, max_depth, visit);
    }
  }
  ::closedir(dir);
}

}  // namespace

void walk_regular_files(const std::string& root, int max_depth,
                        const std::function<void(const std::string& path)>& visit) {
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) return;
  if (S_ISREG(st.st_mode)) {
    visit(root);
    return;
  }
  if (!S_ISDIR(st.st_mode)) return;
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) walk_folder(fd, root, 0, max_depth, visit);
}

}  // namespace quillmar::platform
