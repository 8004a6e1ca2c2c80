/*
 * Opens non-blocking TCP connections and moves bytes over them, with each wait on a socket
 * measured against an absolute deadline. Both `connect` forms end in `connect_one`, which waits
 * for the handshake through `poll_until`, the helper behind `wait` too. Reads and writes do not
 * wait themselves: a caller tries, calls `wait` when nothing moved, and tries again. A descriptor
 * has one owner, moves hand it over, and -1 means none.
 */
#include "platform/tcp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include "platform/file_io.h"

namespace quillmar::platform {

namespace {

// Rounded up, so 0.4 ms left polls for 1 ms instead of spinning on a timeout of 0. A deadline
// already past gives 0, one look without waiting. The cap of 1 << 30 ms, about 12 days, keeps the
// value within poll's int; `poll_until` goes round again if it runs out before the deadline.
int remaining_ms(SteadyTime deadline) {
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 1 << 30));
}

// Waits for `events` on `fd` until `deadline`: the revents, 0 when the time ran out.
Result<short> poll_until(int fd, short events, SteadyTime deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, remaining_ms(deadline));
    if (rc > 0) return p.revents;
    if (rc == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return short{0};
      continue;  // poll rounds to whole milliseconds; wait out the rest
    }
    // After a signal the time left is worked out afresh, so interruptions do not lengthen the
    // wait.
    if (errno != EINTR) return fail(socket_error_text(errno));
  }
}

Result<TcpClient> connect_one(const sockaddr* addr, socklen_t len, SteadyTime deadline) {
  int fd = ::socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(socket_error_text(errno));
  // Owns the descriptor from here on, so the failing returns below close it.
  TcpClient client(fd);
  if (::connect(fd, addr, len) != 0) {
    // EINTR on a non-blocking connect leaves it under way like EINPROGRESS.
    if (errno != EINPROGRESS && errno != EINTR) return fail(socket_error_text(errno));
    short ready = QTRY(poll_until(fd, POLLOUT, deadline));
    // EAGAIN is passed only to get the time-out wording of `socket_error_text`.
    if (ready == 0) return fail(socket_error_text(EAGAIN));
    // Writable only means the attempt is over; SO_ERROR tells how it ended, such as ECONNREFUSED,
    // or 0 for success.
    int err = 0;
    socklen_t err_len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &err_len) != 0) err = errno;
    if (err != 0) return fail(socket_error_text(err));
  }
  // Small writes go out at once instead of being held back to be merged. The connection works
  // without the option, so a failure to set it is ignored.
  int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return client;
}

}  // namespace

void ignore_broken_pipe_signal() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::string socket_error_text(int err) {
  if (err == EAGAIN || err == EWOULDBLOCK) return "operation timed out";
  return os_error_text(err);
}

std::string SocketAddress::host() const {
  // Stays empty for a family that is neither IPv4 nor IPv6.
  char buf[INET6_ADDRSTRLEN] = {0};
  if (storage.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&storage);
    ::inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
  } else if (storage.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&storage);
    ::inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
  }
  return buf;
}

TcpClient& TcpClient::operator=(TcpClient&& other) noexcept {
  // Without this check a self-move would close the very descriptor it is meant to keep.
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

TcpClient::TcpClient(int fd) : fd_(fd) {
  if (fd_ >= 0) {
    // Sockets from `connect_one` have the flag already; this serves descriptors made elsewhere and
    // keeps their other flags.
    int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) (void)::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  }
}

TcpClient::~TcpClient() {
  close();
}

void TcpClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<TcpClient> TcpClient::connect(const std::string& host, uint16_t port, SteadyTime deadline) {
  addrinfo hints{};
  // IPv4 and IPv6 alike; the socket type below keeps an address from being listed once per type.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    // For EAI_SYSTEM the reason is in errno; the other codes have texts of their own.
    std::string text = rc == EAI_SYSTEM ? os_error_text(errno) : ::gai_strerror(rc);
    return fail(fmt::format("failed to lookup address information: {}", text));
  }
  Result<TcpClient> last = fail("could not resolve to any addresses");
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    last = connect_one(ai->ai_addr, ai->ai_addrlen, deadline);
    // The whole list shares one deadline: an address that fails early leaves the remaining time to
    // the next, one that uses it up ends the loop with its own error.
    if (last || std::chrono::steady_clock::now() >= deadline) break;
  }
  ::freeaddrinfo(list);
  return last;
}

Result<TcpClient> TcpClient::connect(const SocketAddress& address, uint16_t port,
                                     SteadyTime deadline) {
  // A copy, because the port is written into it; the caller's address stays as it was.
  SocketAddress target = address;
  if (target.storage.ss_family == AF_INET)
    reinterpret_cast<sockaddr_in*>(&target.storage)->sin_port = htons(port);
  else if (target.storage.ss_family == AF_INET6)
    reinterpret_cast<sockaddr_in6*>(&target.storage)->sin6_port = htons(port);
  else
    return fail("unsupported address family");
  return connect_one(reinterpret_cast<const sockaddr*>(&target.storage), target.length, deadline);
}

Result<std::optional<size_t>> TcpClient::try_read(char* buf, size_t cap) {
  for (;;) {
    ssize_t n = ::recv(fd_, buf, cap, 0);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    if (errno != EINTR) return fail(socket_error_text(errno));
  }
}

Result<std::optional<size_t>> TcpClient::try_write(std::string_view data) {
  for (;;) {
    // MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE instead of raising
    // SIGPIPE. The count may be less than `data`; sending the rest is up to the caller.
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    if (errno != EINTR) return fail(socket_error_text(errno));
  }
}

Result<bool> TcpClient::wait(WaitFor what, SteadyTime deadline) {
  short ready = QTRY(poll_until(fd_, what == WaitFor::Read ? POLLIN : POLLOUT, deadline));
  // An error or hang-up state counts as ready: the next read or write reports it.
  return ready != 0;
}

void TcpClient::reset() {
  if (fd_ < 0) return;
  // Linger on, with zero seconds: this pair turns the `close` below into a reset, so it has to be
  // set first.
  linger now{1, 0};
  (void)::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  close();
}

void TcpClient::shutdown_write() {
  if (fd_ >= 0) (void)::shutdown(fd_, SHUT_WR);
}

Result<SocketAddress> TcpClient::peer() const {
  SocketAddress a;
  // Goes in as the room available and comes back as the address's real length, which `connect`
  // later hands to the system.
  a.length = sizeof a.storage;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&a.storage), &a.length) != 0)
    return fail(socket_error_text(errno));
  return a;
}

}  // namespace quillmar::platform
