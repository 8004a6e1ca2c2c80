#include "platform/no_overwrite.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <vector>

#include "platform/fd.h"
#include "platform/file_io.h"
#include "platform/folder_change.h"
#include "platform/temp_journal.h"
#include "platform/writeback.h"

namespace quillmar::platform {

namespace {

// Writes everything, starting the disk writes of each stride as it is written.
Status write_all(int fd, const char* data, size_t size, Writeback& writeback, uint64_t& written) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    data += n;
    size -= static_cast<size_t>(n);
    written += static_cast<uint64_t>(n);
    writeback.wrote_up_to(fd, written);
  }
  return {};
}

Status write_all(int fd, std::string_view bytes) {
  Writeback writeback;
  uint64_t written = 0;
  return write_all(fd, bytes.data(), bytes.size(), writeback, written);
}

Status copy_by_reading(int in, int out, Writeback& writeback, uint64_t& written) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) return {};
    QTRY_VOID(write_all(out, buffer.data(), static_cast<size_t>(n), writeback, written));
  }
}

// The kernel copies inside the page cache (or shares extents) without a round trip through
// our memory; where it cannot for these two files, the bytes are read and written instead.
// Either way the disk writes start while the copy goes on, a stride at a time, so the sync that
// follows waits for the last stride only.
Status copy_in_kernel_or_by_reading(int in, int out) {
  Writeback writeback;
  uint64_t written = 0;
  for (;;) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(8) << 20, 0);
    if (n > 0) {
      written += static_cast<uint64_t>(n);
      writeback.wrote_up_to(out, written);
      continue;
    }
    if (n == 0) return {};
    if (errno == EINTR) continue;
    if (written == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                         errno == EOPNOTSUPP || errno == EPERM))
      return copy_by_reading(in, out, writeback, written);
    return fail(os_error_text(errno));
  }
}

// A new hidden file in `folder` filled by `fill`, synced and closed: its path. A failure leaves
// nothing; `create_failed` tells a failed create apart from a failed write.
Result<std::filesystem::path> write_in_flight(const std::filesystem::path& folder, mode_t mode,
                                              const std::function<Status(int fd)>& fill,
                                              bool& create_failed) {
  create_failed = false;
  std::filesystem::path temp;
  Fd out(create_temp_file(folder, mode, temp));
  if (out.get() < 0) {
    create_failed = true;
    return fail(os_error_text(errno));
  }
  Status written = fill(out.get());
  if (written && ::fsync(out.get()) != 0) written = fail(os_error_text(errno));
  if (written && out.close_checked() != 0) written = fail(os_error_text(errno));
  if (!written) {
    out.close_checked();
    ::unlink(temp.c_str());
    return fail(std::move(written).error());
  }
  return temp;
}

// Gives the finished temporary file `temp` the name `target` unless that name is taken (false;
// `temp` stays as it is).
Result<bool> name_in_flight(const std::filesystem::path& temp,
                            const std::filesystem::path& target) {
  auto placed = rename_no_replace(temp, target);
  if (!placed) {
    if (placed.error().errnum == EEXIST) return false;
    return fail(placed.error().text);
  }
  return true;
}

std::filesystem::path folder_or_here(const std::filesystem::path& folder) {
  return folder.empty() ? std::filesystem::path(".") : folder;
}

// The whole new file at `target` or nothing: `fill` writes a temporary file in the same
// folder, which is synced, then placed without replacing (false when the name is taken by
// then), then the folder is synced. A failure removes the temporary file.
// `create_failed` tells a failed create apart from a failed write.
Result<bool> place_new_file(const std::filesystem::path& target, mode_t mode,
                            const std::function<Status(int fd)>& fill, bool& create_failed) {
  create_failed = false;
  struct stat existing;
  // Checked first so that a taken name costs no copy.
  if (::lstat(target.c_str(), &existing) == 0) return false;
  const std::filesystem::path folder = folder_or_here(target.parent_path());
  const std::filesystem::path temp = QTRY(write_in_flight(folder, mode, fill, create_failed));
  auto placed = name_in_flight(temp, target);
  if (!placed || !*placed) {
    ::unlink(temp.c_str());
    return placed;
  }
  QTRY_VOID(sync_folder(folder));
  return true;
}

}  // namespace

Status sync_folder(const std::filesystem::path& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail(os_error_text(errno));
  // File systems that cannot sync a folder answer EINVAL; that is no failure.
  if (::fsync(dir.get()) != 0 && errno != EINVAL) return fail(os_error_text(errno));
  return {};
}

Result<StagedCopy> StagedCopy::make(const std::filesystem::path& source,
                                    const std::filesystem::path& folder, bool keep_source_mode) {
  const CopySource opened = QTRY(open_copy_source(source));
  Fd in(opened.fd);
  bool create_failed = false;
  return StagedCopy(QTRY(write_in_flight(
      folder_or_here(folder), keep_source_mode ? opened.mode : 0644,
      [&](int out) { return copy_in_kernel_or_by_reading(in.get(), out); }, create_failed)));
}

StagedCopy::StagedCopy(StagedCopy&& other) noexcept : temp_(std::move(other.temp_)) {
  other.temp_.clear();
}

StagedCopy::~StagedCopy() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

Result<bool> StagedCopy::place(const std::filesystem::path& target) {
  if (temp_.empty()) return fail("the copy was placed already");
  const bool placed = QTRY(name_in_flight(temp_, target));
  if (placed) temp_.clear();
  return placed;
}

Result<CopySource> open_copy_source(const std::filesystem::path& source) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return fail(os_error_text(errno));
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return fail(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  return CopySource{in.release(), static_cast<mode_t>(st.st_mode & 0777)};
}

Status copy_contents(int in, int out) {
  return copy_in_kernel_or_by_reading(in, out);
}

Result<bool> copy_file_exclusive(const std::filesystem::path& source,
                                 const std::filesystem::path& target, bool keep_source_mode) {
  const CopySource opened = QTRY(open_copy_source(source));
  Fd in(opened.fd);
  const mode_t mode = keep_source_mode ? opened.mode : 0644;
  bool create_failed = false;
  return place_new_file(
      target, mode, [&](int out) { return copy_in_kernel_or_by_reading(in.get(), out); },
      create_failed);
}

Result<bool> write_file_exclusive(const std::filesystem::path& target, std::string_view bytes) {
  bool create_failed = false;
  auto placed = place_new_file(
      target, 0644, [&](int out) { return write_all(out, bytes); }, create_failed);
  if (!placed)
    return fail(std::move(placed).error().context((create_failed ? "creating " : "writing ") +
                                                  target.string()));
  return *placed;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace quillmar::platform
