#include "platform/staged_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>
#include <string>

#include "platform/file_io.h"

namespace quillmar::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMark = ".part-";
constexpr size_t kTagLength = 6;  // mkostemp's XXXXXX

// Taken when the program is loaded. File times come from a coarser clock than this one and
// can lag it, so a file counts as older only by a clear margin.
const timespec kProcessStart = [] {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}();
constexpr time_t kClockMarginSeconds = 2;

bool before_process_start(const timespec& t) {
  return t.tv_sec < kProcessStart.tv_sec - kClockMarginSeconds;
}

// The staged files this process has open, which are never taken for leftovers.
std::mutex live_mutex;
std::set<std::string>& live_staged() {
  static std::set<std::string> live;
  return live;
}
void mark_live(const std::string& path, bool live) {
  std::lock_guard lock(live_mutex);
  if (live)
    live_staged().insert(path);
  else
    live_staged().erase(path);
}
bool is_live(const std::string& path) {
  std::lock_guard lock(live_mutex);
  return live_staged().count(path) > 0;
}

// Empty (killed before the first write) or the start of a zip archive: what an interrupted
// export leaves; anything else of that name is not ours to remove.
bool holds_staged_archive(const fs::path& path) {
  unsigned char start[4] = {};
  auto got = read_file_start(path, start, sizeof start);
  if (!got) return false;
  static constexpr unsigned char kLocalHeader[4] = {'P', 'K', 3, 4};
  return *got == 0 || (*got == 4 && std::equal(start, start + 4, kLocalHeader));
}

}  // namespace

Result<StagedFile> StagedFile::create(const fs::path& final_path) {
  struct stat st {};
  if (::stat(final_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return fail(os_error_text(EISDIR));
  std::string pattern = final_path.string() + std::string(kMark) + "XXXXXX";
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  ::fchmod(fd, 0644);
  mark_live(pattern, true);
  return StagedFile(fd, pattern, final_path);
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : fd_(other.fd_),
      temp_(std::move(other.temp_)),
      final_(std::move(other.final_)),
      size_(other.size_),
      writeback_(other.writeback_) {
  other.fd_ = -1;
  other.temp_.clear();
}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    mark_live(temp_.string(), false);
  }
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
  Status done = commit_replacing(fd, temp, final_);
  mark_live(temp.string(), false);
  return done;
}

bool is_staged_file_name(std::string_view name) {
  if (name.size() < 1 + kMark.size() + kTagLength) return false;
  std::string_view tag = name.substr(name.size() - kTagLength);
  for (char c : tag)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return name.substr(0, name.size() - kTagLength).ends_with(kMark);
}

std::vector<fs::path> remove_stale_staged_files(const fs::path& folder) {
  std::vector<fs::path> removed;
  std::error_code ec;
  fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    if (!is_staged_file_name(path.filename().native())) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!before_process_start(st.st_mtim) || is_live(path.string()) || !holds_staged_archive(path))
      continue;
    if (::unlink(path.c_str()) == 0) removed.push_back(path);
  }
  return removed;
}

}  // namespace quillmar::platform
