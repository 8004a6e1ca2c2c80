#include "platform/temp_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/log.h"
#include "platform/fd.h"
#include "platform/file_io.h"
#include "platform/random.h"

namespace quillmar::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "quillmar_desktop_lib::platform::temp_journal";
constexpr std::string_view kPrefix = ".quillmar-";
constexpr std::string_view kPart = ".part";
constexpr size_t kOwnerLength = 16;  // random_hex(8)
constexpr size_t kMaxExtension = 8;
constexpr std::string_view kJournalSuffix = ".journal";
// A journal is made under this name and locked before it takes its real one, so no sweep
// ever sees it unlocked.
constexpr std::string_view kUnnamedPrefix = ".new-";
constexpr std::string_view kHeader = "quillmar temporary files 1\n";
// Far beyond a real journal (a line per folder written into), small enough to read whole.
constexpr size_t kMaxJournalBytes = size_t(4) << 20;
// How long a missing folder's line is kept after the folder was last known to be there.
constexpr int64_t kMissingFolderSeconds = int64_t(30) * 24 * 60 * 60;

bool is_lower_hex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool is_owner(std::string_view s) {
  return s.size() == kOwnerLength && is_lower_hex(s);
}

// The owner tag of a temporary name; none for any other name.
std::optional<std::string_view> owner_of(std::string_view name) {
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  if (name.size() < kOwnerLength + 1 || !is_owner(name.substr(0, kOwnerLength)) ||
      name[kOwnerLength] != '-')
    return std::nullopt;
  std::string_view owner = name.substr(0, kOwnerLength);
  std::string_view rest = name.substr(kOwnerLength + 1);
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0 || digits > 20) return std::nullopt;
  rest.remove_prefix(digits);
  if (!rest.starts_with(kPart)) return std::nullopt;
  rest.remove_prefix(kPart.size());
  if (rest.empty()) return owner;
  if (rest.size() < 2 || rest.size() > 1 + kMaxExtension || rest.front() != '.')
    return std::nullopt;
  for (char c : rest.substr(1))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
      return std::nullopt;
  return owner;
}

// One folder a line: "%" and line breaks are escaped, so any folder name fits.
std::string escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '%')
      out += "%25";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  }
  return out;
}

std::optional<std::string> unescape(std::string_view line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '%') {
      out += line[i];
      continue;
    }
    std::string_view code = line.substr(i + 1, 2);
    if (code == "25")
      out += '%';
    else if (code == "0A")
      out += '\n';
    else
      return std::nullopt;
    i += 2;
  }
  return out;
}

// The form a folder is listed in: absolute, normal, no trailing slash.
std::string folder_key(const fs::path& folder) {
  std::error_code ec;
  fs::path absolute = fs::absolute(folder.empty() ? fs::path(".") : folder, ec);
  std::string key = (ec ? folder : absolute).lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

Status write_at(int fd, std::string_view bytes, off_t at) {
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    at += n;
  }
  return {};
}

// This process's journal.
struct Journal {
  std::mutex mutex;
  fs::path folder;  // empty: nothing is journaled
  pid_t pid = 0;
  std::string owner;
  int fd = -1;
  off_t size = 0;
  uint64_t next = 0;
  std::set<std::string> listed;
  bool warned = false;
};

// Never destroyed: threads may still make temporary files while the process exits.
Journal& journal() {
  static Journal* j = new Journal;
  return *j;
}

// A forked child is a process of its own: it gets its own owner tag and journal. The parent's
// descriptor is closed, which leaves the parent's lock in place.
void adopt_process(Journal& j) {
  const pid_t pid = ::getpid();
  if (j.pid == pid) return;
  if (j.fd >= 0) ::close(j.fd);
  j.fd = -1;
  j.size = 0;
  j.next = 0;
  j.listed.clear();
  j.warned = false;
  j.pid = pid;
  auto tag = random_hex(kOwnerLength / 2);
  j.owner = tag ? *tag : fmt::format("{:016x}", static_cast<uint64_t>(pid) * 0x9E3779B97F4A7C15u);
}

Status open_journal(Journal& j) {
  std::error_code ec;
  fs::create_directories(j.folder, ec);
  if (ec) return fail(os_error_text(ec.value()));
  const fs::path unnamed = j.folder / (std::string(kUnnamedPrefix) + j.owner);
  const fs::path named = j.folder / (j.owner + std::string(kJournalSuffix));
  Fd fd(::open(unnamed.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fail(os_error_text(errno));
  auto discard = [&](int err) {
    ::unlink(unnamed.c_str());
    return fail(os_error_text(err));
  };
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return discard(errno);
  if (auto written = write_at(fd.get(), kHeader, 0); !written) return discard(EIO);
  if (::rename(unnamed.c_str(), named.c_str()) != 0) return discard(errno);
  Fd dir(::open(j.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  j.size = static_cast<off_t>(kHeader.size());
  j.fd = fd.release();
  return {};
}

// Appends `key` and syncs it. A line that fails half-written is cut off again, so the next
// line starts on a line of its own.
Status append(Journal& j, const std::string& key) {
  if (j.fd < 0) QTRY_VOID(open_journal(j));
  const std::string line = escape(key) + "\n";
  Status written = write_at(j.fd, line, j.size);
  if (written && ::fdatasync(j.fd) != 0) written = fail(os_error_text(errno));
  if (!written) {
    (void)!::ftruncate(j.fd, j.size);
    return written;
  }
  j.size += static_cast<off_t>(line.size());
  return {};
}

int64_t seconds_now() {
  return static_cast<int64_t>(std::time(nullptr));
}

// The seconds of a line's time: digits only, a count that fits.
std::optional<int64_t> parse_seconds(std::string_view digits) {
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// A folder a journal lists, and when it was last known to be there.
struct Listed {
  std::string folder;
  int64_t seen = 0;
};

std::string listed_line(const Listed& listed) {
  return fmt::format("{} {}\n", listed.seen, escape(listed.folder));
}

struct JournalText {
  std::string text;  // as read
  std::vector<Listed> folders;
};

// The folders a journal lists. A line cut short at the end is one whose write was never
// finished and synced: no file was made after it. A writer's line counts as seen when the
// journal was last modified; no time is later than `now` (a clock set wrong once must not keep
// a line for years).
JournalText read_journal(int fd, const fs::path& path, int64_t now) {
  JournalText out;
  std::string& text = out.text;
  char buf[65536];
  off_t at = 0;
  while (text.size() <= kMaxJournalBytes) {
    ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    at += n;
  }
  if (text.size() > kMaxJournalBytes) {
    LOG_WARN(kLogTarget, "temporary-file journal {} is larger than {} bytes; reading its start",
             path.string(), kMaxJournalBytes);
    text.resize(kMaxJournalBytes);
  }
  if (!text.starts_with(kHeader)) {
    if (!text.empty())
      LOG_WARN(kLogTarget, "{} is not a temporary-file journal; ignored", path.string());
    return out;
  }
  struct stat st {};
  const int64_t written = ::fstat(fd, &st) == 0 ? std::min<int64_t>(st.st_mtim.tv_sec, now) : now;
  std::map<std::string, size_t> index;
  bool damaged = false;
  size_t start = kHeader.size();
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string_view line = std::string_view(text).substr(start, end - start);
    int64_t seen = written;
    if (!line.empty() && line.front() >= '0' && line.front() <= '9') {
      const size_t space = line.find(' ');
      auto stamp = parse_seconds(line.substr(0, space));
      if (space == std::string_view::npos || !stamp) {
        damaged = true;
        continue;
      }
      seen = std::min(*stamp, now);
      line.remove_prefix(space + 1);
    }
    auto folder = unescape(line);
    if (!folder || folder->empty() || folder->front() != '/') {
      damaged = true;
      continue;
    }
    auto [it, fresh] = index.emplace(*folder, out.folders.size());
    if (fresh)
      out.folders.push_back({std::move(*folder), seen});
    else
      out.folders[it->second].seen = std::max(out.folders[it->second].seen, seen);
  }
  if (damaged)
    LOG_WARN(kLogTarget, "temporary-file journal {} has damaged lines; they were skipped",
             path.string());
  return out;
}

void warn_not_a_file(const fs::path& path) {
  LOG_WARN(kLogTarget, "{} is not a regular file; left alone", path.string());
}

// `path` opened when it is a regular file, else -1. No link is followed, and the open does
// not wait (for a FIFO's other end) or set anything going (a device): the name is looked at
// first, and what was opened is looked at again, the name may have changed in between.
int open_regular(const fs::path& path, int flags) {
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0) return -1;
  if (!S_ISREG(named.st_mode)) {
    warn_not_a_file(path);
    return -1;
  }
  Fd fd(::open(path.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return -1;
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return -1;
  return fd.release();
}

// True while `path` names the file open as `fd`.
bool still_named(const fs::path& path, int fd) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         opened.st_ino == named.st_ino && opened.st_dev == named.st_dev;
}

void unlink_if_named(const fs::path& path, int fd) {
  if (still_named(path, fd)) ::unlink(path.c_str());
}

// The journal at `path` opened and locked, when the process that wrote it has ended; -1
// while that process runs, or when there is no such journal or it is no regular file.
int open_ended(const fs::path& path, int flags) {
  Fd fd(open_regular(path, flags));
  if (fd.get() < 0) return -1;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return -1;
  // A sweep that had it first may have dropped it meanwhile.
  if (!still_named(path, fd.get())) return -1;
  return fd.release();
}

enum class Looked { swept, missing, unreadable };

// Removes the temporary files of `owner` in `folder`: regular files only, looked at and
// removed through the folder opened once, so no link in the folder's path that changes
// meanwhile sends a removal elsewhere. A folder that is not there (or no folder) is missing.
Looked remove_owned(const std::string& folder, std::string_view owner,
                    std::vector<fs::path>& removed) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? Looked::missing : Looked::unreadable;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
  if (!dir) {
    ::close(fd);
    return Looked::unreadable;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) return errno == 0 ? Looked::swept : Looked::unreadable;
    auto of = owner_of(entry->d_name);
    if (!of || *of != owner) continue;
    struct stat st {};
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) {
      warn_not_a_file(fs::path(folder) / entry->d_name);
      continue;
    }
    // A flag of 0 never removes a folder.
    if (::unlinkat(fd, entry->d_name, 0) == 0) removed.push_back(fs::path(folder) / entry->d_name);
  }
}

// Puts `text` in place of `owner`'s journal, whole or not at all: it is written under a
// name of its own, locked like a live journal, synced and renamed over the old one.
void replace_journal(const fs::path& dir, const std::string& owner, std::string_view text) {
  const fs::path unnamed = dir / (std::string(kUnnamedPrefix) + owner);
  const fs::path named = dir / (owner + std::string(kJournalSuffix));
  Fd fd(::open(unnamed.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  int err = fd.get() < 0 ? errno : 0;
  if (!err && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) err = errno;
  if (!err && !write_at(fd.get(), text, 0)) err = EIO;
  if (!err && ::fdatasync(fd.get()) != 0) err = errno;
  if (!err && ::rename(unnamed.c_str(), named.c_str()) != 0) err = errno;
  if (err) {
    if (fd.get() >= 0) unlink_if_named(unnamed, fd.get());
    // The old journal stays as it was, its folders and their times with it.
    LOG_WARN(kLogTarget, "cannot rewrite temporary-file journal {}: {}", named.string(),
             os_error_text(err));
    return;
  }
  Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) ::fsync(folder.get());
}

// The journal folder and this process's own owner tag.
std::pair<fs::path, std::string> journal_place() {
  Journal& j = journal();
  std::lock_guard lock(j.mutex);
  adopt_process(j);
  return {j.folder, j.owner};
}

}  // namespace

void use_temp_journal(const fs::path& folder) {
  Journal& j = journal();
  std::lock_guard lock(j.mutex);
  adopt_process(j);
  if (j.folder == folder) return;
  if (j.fd >= 0) ::close(j.fd);
  j.fd = -1;
  j.size = 0;
  j.listed.clear();
  j.folder = folder;
}

fs::path temp_path_in(const fs::path& folder, std::string_view extension) {
  Journal& j = journal();
  std::string name;
  {
    std::lock_guard lock(j.mutex);
    adopt_process(j);
    if (!j.folder.empty()) {
      std::string key = folder_key(folder);
      if (!j.listed.contains(key)) {
        if (auto noted = append(j, key); !noted && !j.warned) {
          j.warned = true;
          LOG_WARN(kLogTarget,
                   "cannot note temporary files in {}: {}; a killed run may leave them behind",
                   j.folder.string(), noted.error().chain());
        }
        // Not tried again for this folder: a journal that cannot be written stays so.
        j.listed.insert(std::move(key));
      }
    }
    name = fmt::format("{}{}-{}{}", kPrefix, j.owner, ++j.next, kPart);
  }
  if (!extension.empty()) {
    name += '.';
    name += extension;
  }
  return folder / name;
}

int create_temp_file(const fs::path& folder, mode_t mode, fs::path& temp) {
  for (int tries = 0; tries < 8; ++tries) {
    temp = temp_path_in(folder);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool is_temp_name(std::string_view name) {
  return owner_of(name).has_value();
}

std::vector<fs::path> sweep_journaled_temps() {
  const auto [dir, own] = journal_place();
  std::vector<fs::path> removed;
  if (dir.empty()) return removed;
  const int64_t now = seconds_now();
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path path = it->path();
    const std::string name = path.filename().string();
    if (name.starts_with(kUnnamedPrefix)) {
      // Killed before it held a single entry, or before its rewrite took the journal's place.
      if (name.substr(kUnnamedPrefix.size()) == own) continue;
      Fd fd(open_ended(path, O_RDONLY));
      if (fd.get() >= 0) unlink_if_named(path, fd.get());
      continue;
    }
    if (!name.ends_with(kJournalSuffix)) continue;
    const std::string owner = name.substr(0, name.size() - kJournalSuffix.size());
    if (!is_owner(owner) || owner == own) continue;
    Fd fd(open_ended(path, O_RDWR));
    if (fd.get() < 0) continue;
    const JournalText journal = read_journal(fd.get(), path, now);
    std::string kept;
    for (const auto& listed : journal.folders) {
      switch (remove_owned(listed.folder, owner, removed)) {
        case Looked::swept:
          break;
        case Looked::unreadable:  // it is there: a later start tries again
          kept += listed_line({listed.folder, now});
          break;
        case Looked::missing:
          if (now - listed.seen <= kMissingFolderSeconds) {
            kept += listed_line(listed);
          } else {
            LOG_INFO(kLogTarget,
                     "{} has been missing for {} days; temporary files an interrupted run may "
                     "have left there are no longer looked for",
                     listed.folder, kMissingFolderSeconds / (24 * 60 * 60));
          }
          break;
      }
    }
    if (kept.empty()) {
      unlink_if_named(path, fd.get());
      continue;
    }
    // The folders that are missing or could not be looked into wait for a later start.
    const std::string text = std::string(kHeader) + kept;
    if (text != journal.text) replace_journal(dir, owner, text);
  }
  return removed;
}

std::vector<fs::path> sweep_dead_temps(const fs::path& folder) {
  const auto [dir, own] = journal_place();
  std::vector<fs::path> removed;
  if (dir.empty()) return removed;
  const std::string key = folder_key(folder);
  std::set<std::string> owners;
  std::error_code ec;
  fs::directory_iterator it(key, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (auto owner = owner_of(name); owner && *owner != own) owners.emplace(*owner);
  }
  for (const auto& owner : owners) {
    const fs::path path = dir / (owner + std::string(kJournalSuffix));
    Fd fd(open_ended(path, O_RDONLY));
    if (fd.get() < 0) continue;
    const auto listed = read_journal(fd.get(), path, seconds_now()).folders;
    if (std::any_of(listed.begin(), listed.end(), [&](const Listed& l) { return l.folder == key; }))
      remove_owned(key, owner, removed);
  }
  return removed;
}

}  // namespace quillmar::platform
