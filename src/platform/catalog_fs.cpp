/*
 * Answers metadata questions with one `stat` or `lstat` call each and changes the tree through
 * thin wrappers over system calls. No state is kept, so an answer can be outdated by the time a
 * caller acts on it. Failures carry the system's text for `errno`, except in the yes/no calls,
 * which drop the reason. The two copies differ in how they claim the name: one insists on a new
 * one, the other fills a temporary file and commits it over the target.
 */
#include "platform/catalog_fs.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/fd.h"
#include "platform/file_io.h"
#include "platform/no_overwrite.h"
#include "platform/temp_journal.h"

namespace quillmar::platform {

namespace fs = std::filesystem;

namespace {

FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Directory;
  // Reached only with a mode from `lstat`, since `stat` reports what the link points to.
  if (S_ISLNK(mode)) return FileKind::Symlink;
  return FileKind::Other;
}

}  // namespace

Result<FileInfo> file_info(const fs::path& path, bool follow_links, int* errno_out) {
  struct stat st {};
  int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) {
    int err = errno;
    // Written only on failure; after a success the caller's variable is unchanged.
    if (errno_out) *errno_out = err;
    return fail(os_error_text(err));
  }
  FileInfo info;
  info.kind = kind_of(st.st_mode);
  info.size = static_cast<uint64_t>(st.st_size);
  info.mtime_sec = static_cast<int64_t>(st.st_mtim.tv_sec);
  info.mtime_nsec = static_cast<int64_t>(st.st_mtim.tv_nsec);
  return info;
}

bool path_answers(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool path_taken(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_plain_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_file_following_links(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An empty file gives 0 as well, so 0 alone does not prove that the query failed.
uint64_t file_size_or_zero(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

Status create_folders(const fs::path& path) {
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int err = errno;
  // Climbs only when a parent is missing. For `a/b/c` with just `a` present, the first mkdir
  // fails, the recursion makes `a/b`, and the second mkdir makes `c`.
  if (err == ENOENT) {
    fs::path parent = path.parent_path();
    // A bare relative name has an empty parent and the root is its own parent; both stop the
    // recursion.
    if (!parent.empty() && parent != path) QTRY_VOID(create_folders(parent));
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    err = errno;
  }
  // An existing folder is fine; an existing file in its place is "File exists".
  if (is_folder(path)) return {};
  // Uses the saved number, because the `stat` inside `is_folder` may have changed `errno`.
  return fail(os_error_text(err));
}

tl::expected<void, CopyNewError> copy_to_new_file(const fs::path& src, const fs::path& dst) {
  auto copied = copy_file_exclusive(src, dst, /*keep_source_mode=*/true);
  if (!copied) return tl::unexpected<CopyNewError>(CopyNewError{false, copied.error().outermost()});
  // A call that succeeded but holds false means the name was taken, so the matching system text is
  // supplied here.
  if (!*copied) return tl::unexpected<CopyNewError>(CopyNewError{true, os_error_text(EEXIST)});
  return {};
}

fs::path temp_sibling(const fs::path& final_path) {
  return temp_path_in(final_path.parent_path());
}

Status copy_replacing(const fs::path& src, const fs::path& dst) {
  const CopySource opened = QTRY(open_copy_source(src));
  Fd in(opened.fd);
  // The temporary file goes beside the resolved target, not beside a link to it, because a rename
  // cannot cross file systems.
  fs::path tmp = temp_sibling(QTRY(replacement_target(dst)));
  Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, opened.mode));
  if (out.get() < 0) return fail(os_error_text(errno));
  // A partly written temporary file is deleted, and `dst` has not been touched yet.
  if (auto copied = copy_contents(in.get(), out.get()); !copied) {
    ::unlink(tmp.c_str());
    return copied;
  }
  // `release` gives up the descriptor, so `out` does not close it a second time.
  return commit_replacing(out.release(), tmp, dst);
}

// A symbolic link is deleted itself, not its target.
bool remove_file(const fs::path& path) {
  return ::unlink(path.c_str()) == 0;
}

Status remove_file_checked(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return fail(os_error_text(errno));
  return {};
}

Result<fs::path> make_scratch_folder(const fs::path& parent, const std::string& prefix) {
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  // `mkdtemp` replaces the six X's in place, so it needs a writable copy that ends in NUL.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) return fail(os_error_text(errno));
  return fs::path(buf.data());
}

bool remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  // A path that does not exist counts as success, since `remove_all` reports no error for it.
  return !ec;
}

}  // namespace quillmar::platform
