/*
 * Turns kernel file notices into InotifyEvent values for one waiting thread. wait() polls two
 * descriptors, the inotify queue and an eventfd that wake() writes to, so another thread can end
 * the wait early. Both are non-blocking, which lets wait() empty the queue and return instead of
 * hanging on the last read.
 */
#include "platform/inotify.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_io.h"

namespace quillmar::platform {

namespace {
// Overflow and ignored notices are not listed because the kernel sends them unasked.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                           IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
}

Result<std::unique_ptr<Inotify>> Inotify::open() {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    // Saved before close, which may change errno.
    int err = errno;
    ::close(fd);
    return fail(os_error_text(err));
  }
  return std::unique_ptr<Inotify>(new Inotify(fd, wake));
}

Inotify::~Inotify() {
  ::close(fd_);
  ::close(wake_fd_);
}

Result<int> Inotify::add_watch(const std::filesystem::path& path) {
  int wd = ::inotify_add_watch(fd_, path.c_str(), kMask);
  if (wd < 0) return fail(os_error_text(errno));
  return wd;
}

void Inotify::remove_watch(int wd) {
  ::inotify_rm_watch(fd_, wd);
}

void Inotify::wake() {
  // The eventfd adds up what is written, so several wakes before a wait end it once. A wake sent
  // while nobody waits is kept for the next wait.
  uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

Result<std::vector<InotifyEvent>> Inotify::wait(std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  int n = ::poll(fds, 2, static_cast<int>(timeout.count()));
  std::vector<InotifyEvent> out;
  if (n < 0) {
    // A signal looks like a timeout to the caller: an empty list, no error.
    if (errno == EINTR) return out;
    return fail(os_error_text(errno));
  }
  if (fds[1].revents & POLLIN) {
    // Reading resets the counter to 0; otherwise every later poll would return at once.
    uint64_t count;
    (void)!::read(wake_fd_, &count, sizeof count);
  }
  if (!(fds[0].revents & POLLIN)) return out;
  // Aligned so that the records can be read in place as inotify_event.
  alignas(inotify_event) char buf[64 * 1024];
  for (;;) {
    ssize_t len = ::read(fd_, buf, sizeof buf);
    if (len < 0) {
      if (errno == EAGAIN || errno == EINTR) break;
      return fail(os_error_text(errno));
    }
    if (len == 0) break;
    for (ssize_t off = 0; off < len;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      InotifyEvent e;
      e.wd = ev->wd;
      // The kernel pads names with zero bytes, and `len` includes that padding.
      if (ev->len) e.name = std::string(ev->name, ::strnlen(ev->name, ev->len));
      e.overflow = ev->mask & IN_Q_OVERFLOW;
      e.ignored = ev->mask & IN_IGNORED;
      out.push_back(std::move(e));
      // Records vary in length: a 16-byte header with a name field of 16 moves the offset by 32.
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  }
  return out;
}

}  // namespace quillmar::platform
