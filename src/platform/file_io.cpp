/*
 * Reads files whole or from the start, and replaces files by way of a temporary. A replacing write
 * first asks replacement_target where the content lands, fills a temporary beside that place and
 * hands it to commit_replacing, which syncs it, resolves the target again and renames. A failure
 * in the write or commit steps removes the temporary before the error is answered. The functions
 * share no state except errno, which has to be read or saved before another system call can change
 * it.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fd.h"
#include "platform/temp_journal.h"

namespace quillmar::platform {

namespace fs = std::filesystem;

namespace {

// Reads errno, so it has to come straight after the failed call, before any cleanup.
tl::unexpected<Error> os_fail() {
  return fail(os_error_text(errno));
}

}  // namespace

Result<int> open_for_reading(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_fail();
  return fd;
}

Status check_readable(const fs::path& path) {
  // QTRY leaves early with the open error; on success the Fd takes the descriptor, so no path has
  // to close it by hand.
  Fd fd(QTRY(open_for_reading(path)));
  return {};
}

bool write_all(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  // A short write moves the start forward: if 4 of 10 bytes go out, the next call passes p + 4 and
  // 6 bytes. A size of 0 makes no call and answers true.
  for (size_t done = 0; done < size;) {
    ssize_t n = ::write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 counts as refusal too, otherwise the loop could spin without progress.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string os_error_text(int errnum) {
  return fmt::format("{} (os error {})", std::strerror(errnum), errnum);
}

Result<size_t> read_file_start(const fs::path& path, unsigned char* buf, size_t cap) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(os_error_text(errno));
  size_t have = 0;
  // One read may answer less than asked for, so only 0 means the end. A count below `cap`
  // therefore tells the caller that the file ended there. After an error the bytes already in
  // `buf` are not reported.
  while (have < cap) {
    ssize_t n = ::read(fd.get(), buf + have, cap - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  return have;
}

Result<std::string> read_whole_file(const fs::path& path, size_t max_bytes) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return os_fail();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_fail();
  // Opening a folder read-only succeeds, so it has to be recognised here and not by the open.
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  std::string out;
  // The size is only a hint for the allocation, capped by `max_bytes`. The loop below reads to the
  // real end, so a file that grows, or one that reports size 0, is still read in full.
  if (st.st_size > 0) out.reserve(std::min<size_t>(static_cast<size_t>(st.st_size), max_bytes));
  char buf[65536];
  for (;;) {
    ssize_t got = ::read(fd.get(), buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_fail();
    }
    if (got == 0) break;
    // Checked before the append, so `out` never holds more than `max_bytes`. A file of exactly
    // that size passes; one byte more fails.
    if (out.size() + static_cast<size_t>(got) > max_bytes)
      return fail(fmt::format("file is larger than {} bytes", max_bytes));
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

// Walks the links by hand, one lstat and one readlink per step, because the caller needs the final
// path itself and that path may not exist yet.
Result<fs::path> replacement_target(const fs::path& path) {
  // The kernel gives up on a path after 40 links; so does this.
  constexpr int kMaxLinks = 40;
  fs::path at = path;
  // `links` counts the links already followed. Forty are followed; if the entry reached then is a
  // link as well, the answer is ELOOP, which also ends a circle of links.
  for (int links = 0;; ++links) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno == ENOENT) return at;  // a new file, or the missing end of a link
      return os_fail();
    }
    if (S_ISREG(st.st_mode)) return at;
    if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
    if (!S_ISLNK(st.st_mode)) {
      std::string_view kind = S_ISFIFO(st.st_mode)   ? "named pipe"
                              : S_ISCHR(st.st_mode)  ? "character device"
                              : S_ISBLK(st.st_mode)  ? "block device"
                              : S_ISSOCK(st.st_mode) ? "socket"
                                                     : "special file";
      if (at == path)
        return fail(fmt::format("{} is a {}, not a regular file", path.string(), kind));
      return fail(fmt::format("{} leads to {}, a {}, not a regular file", path.string(),
                              at.string(), kind));
    }
    if (links == kMaxLinks) return fail(os_error_text(ELOOP));
    // The extra byte tells a complete answer from a cut one: for a 10-byte link the buffer is 11,
    // and readlink answering 10 proves that nothing was lost. Links that report size 0 start with
    // 256 bytes.
    std::string next(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    for (;;) {
      ssize_t n = ::readlink(at.c_str(), next.data(), next.size());
      if (n < 0) return os_fail();
      if (static_cast<size_t>(n) < next.size()) {
        next.resize(static_cast<size_t>(n));
        break;
      }
      next.resize(next.size() * 2);  // the link grew since the lstat
    }
    fs::path link_to(next);
    // A relative link counts from the folder that holds it: /a/b pointing to "c" leads to /a/c.
    at = link_to.is_absolute() ? link_to : at.parent_path() / link_to;
  }
}

Status write_file_atomically(const fs::path& path, std::string_view bytes, mode_t mode) {
  const fs::path landing = QTRY(replacement_target(path));
  fs::path temp;
  // The temporary is made in the folder of the resolved file, not of the link, because rename
  // cannot cross file systems.
  Fd fd(create_temp_file(landing.parent_path(), mode, temp));
  if (fd.get() < 0) return os_fail();
  // Takes the error as an argument, so errno is read before the unlink can overwrite it.
  auto discard = [&](int err) {
    ::unlink(temp.c_str());
    return fail(os_error_text(err));
  };
  // The umask may have narrowed the mode; set it exactly.
  if (::fchmod(fd.get(), mode) != 0) return discard(errno);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return discard(errno);
    }
    done += static_cast<size_t>(put);
  }
  // release() gives the descriptor away, since commit_replacing closes it. The unresolved `path`
  // is passed so that the links are followed afresh there.
  return commit_replacing(fd.release(), temp, path);
}

namespace {

// Best effort: the rename has already happened when this runs, so a folder that cannot be opened
// or synced is not reported.
void sync_folder_of(const fs::path& file) {
  fs::path dir = file.parent_path();
  // A bare name such as "a.txt" has an empty parent, which open would reject; it lies in the
  // current folder.
  if (dir.empty()) dir = ".";
  Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) ::fsync(folder.get());
}

}  // namespace

Status commit_replacing(int fd, const fs::path& temp, const fs::path& target) {
  Fd file(fd);
  int err = 0;
  // The data must reach the disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (::fsync(file.get()) != 0) err = errno;
  // Closed by hand because a close can report a late write error, which must stop the rename.
  if (err == 0 && file.close_checked() != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return fail(os_error_text(err));
  }
  // Looked at again right before the rename: what took the target's place since the
  // temporary was made is refused as well.
  auto landing = replacement_target(target);
  if (!landing) {
    ::unlink(temp.c_str());
    return fail(std::move(landing).error());
  }
  if (::rename(temp.c_str(), landing->c_str()) != 0) {
    err = errno;
    ::unlink(temp.c_str());
    return fail(os_error_text(err));
  }
  // Make the rename itself durable.
  sync_folder_of(*landing);
  // A rename between two folders changes both, so the one that lost the entry is synced as well.
  if (landing->parent_path() != temp.parent_path()) sync_folder_of(temp);
  return {};
}

Status commit_replacing(const fs::path& temp, const fs::path& target) {
  // A read-only descriptor is enough for fsync. O_NOFOLLOW makes the open fail if `temp` is a
  // link.
  int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(os_error_text(err));
  }
  return commit_replacing(fd, temp, target);
}

Result<fs::path> move_aside(const fs::path& path, std::string_view suffix) {
  // For "a.json" and the suffix "old" the names tried are a.json.old, a.json.old.1 and so on up to
  // a.json.old.999.
  for (int n = 0; n < 1000; ++n) {
    fs::path target = path;
    target += n == 0 ? fmt::format(".{}", suffix) : fmt::format(".{}.{}", suffix, n);
    // Hard link + unlink never replaces an existing file, unlike rename.
    if (::link(path.c_str(), target.c_str()) == 0) {
      ::unlink(path.c_str());
      return target;
    }
    // Only a taken name leads to the next number; any other error would repeat for each name.
    if (errno != EEXIST) return os_fail();
  }
  return fail("no free name to move the file aside");
}

}  // namespace quillmar::platform
