/*
 * Moves bytes through pipes in single steps for a caller that runs its own loop. `wait_pipes`
 * marks which descriptors are ready, then `read_available` or `write_available` makes one system
 * call and reports whether to go on.
 */
#include "platform/pipe_io.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace quillmar::platform {

PipeWait wait_pipes(std::span<PipeWatch> watches, std::chrono::milliseconds limit) {
  std::vector<pollfd> fds;
  fds.reserve(watches.size());
  for (const PipeWatch& w : watches)
    fds.push_back({w.fd, static_cast<short>(w.for_write ? POLLOUT : POLLIN), 0});
  // A limit of 0 only checks, and a negative one waits without end.
  int pr = ::poll(fds.data(), fds.size(), static_cast<int>(limit.count()));
  // The `ready` flags keep their old values on this return, so they mean something only after
  // Ready, or after a time-out, which clears them.
  if (pr < 0) return errno == EINTR ? PipeWait::Nothing : PipeWait::Failed;
  for (size_t i = 0; i < watches.size(); ++i) {
    short wanted = watches[i].for_write ? POLLOUT : POLLIN;
    watches[i].ready = (fds[i].revents & (wanted | POLLHUP | POLLERR)) != 0;
  }
  return pr == 0 ? PipeWait::Nothing : PipeWait::Ready;
}

bool pipes_have_input(int first_fd, int second_fd) {
  pollfd fds[2] = {{first_fd, POLLIN, 0}, {second_fd, POLLIN, 0}};
  if (::poll(fds, 2, 0) < 0) return true;
  return (fds[0].revents | fds[1].revents) != 0;
}

// Takes at most 65,536 bytes a call and keeps what `into` already holds.
PipeRead read_available(int fd, std::string& into) {
  char buf[65536];
  ssize_t got = ::read(fd, buf, sizeof buf);
  if (got > 0) {
    into.append(buf, static_cast<size_t>(got));
    return PipeRead::Got;
  }
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return PipeRead::Retry;
  return PipeRead::Ended;
}

bool write_available(int fd, std::string_view& pending) {
  ssize_t put = ::write(fd, pending.data(), pending.size());
  if (put > 0) {
    // A partial write is normal: if 100,000 bytes are pending and 65,536 are taken, 34,464 stay
    // for the next call.
    pending.remove_prefix(static_cast<size_t>(put));
    return true;
  }
  // Here true means "try later", with `pending` unchanged.
  return put == 0 || errno == EAGAIN || errno == EINTR;
}

void set_nonblocking(int fd, bool on) {
  ::fcntl(fd, F_SETFL, on ? O_NONBLOCK : 0);
}

}  // namespace quillmar::platform
