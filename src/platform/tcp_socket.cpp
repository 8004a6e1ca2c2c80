/*
 * Listens, accepts and connects over IPv4, and moves bytes with a limit on each wait.
 * `TcpListener::bind` yields a listener whose `accept` hands out `TcpStream` objects, each the
 * owner of its descriptor. The sockets made here are non-blocking, so `read_some` and `write_all`
 * try the transfer first and turn to `poll_one` only when it would block. Running out of time is
 * an empty optional from `accept` and `read_some`, but an error from `connect` and `write_all`.
 */
#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace quillmar::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Answers as poll does: positive when ready, 0 when the time ran out, negative with errno set. A
// negative timeout is raised to 0, since poll would take it as no limit at all.
int poll_one(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd p{fd, events, 0};
  for (;;) {
    int rc = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, timeout.count())));
    if (rc < 0 && errno == EINTR) continue;
    return rc;
  }
}

}  // namespace

std::string system_error_text(int err) {
  char buf[256];
  // The GNU variant answers a pointer that may or may not be `buf`.
  const char* text = ::strerror_r(err, buf, sizeof buf);
  return text;
}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  // A self-move must not reach `close`, which would drop the connection being kept.
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

TcpStream::~TcpStream() {
  close();
}

Result<TcpStream> TcpStream::connect(const std::string& ipv4, uint16_t port,
                                     std::chrono::milliseconds timeout) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // Takes numeric addresses only: inet_pton looks up no names, so "localhost" is refused.
  if (::inet_pton(AF_INET, ipv4.c_str(), &addr.sin_addr) != 1)
    return fail("invalid IPv4 address " + ipv4);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(system_error_text(errno));
  // From here the stream closes the descriptor on each failing return.
  TcpStream stream(fd);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // EINPROGRESS is the normal answer of a non-blocking connect: the handshake is under way.
    if (errno != EINPROGRESS) return fail(system_error_text(errno));
    int rc = poll_one(fd, POLLOUT, timeout);
    if (rc < 0) return fail(system_error_text(errno));
    if (rc == 0) return fail("connect timed out");
    // A failed handshake makes the socket ready as well, so the outcome has to be read from
    // SO_ERROR; 0 means connected.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return fail(system_error_text(err));
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return stream;
}

void TcpStream::close() {
  if (fd_ >= 0) ::close(fd_);
  // With -1 a second call does nothing, rather than closing a number the system may have given to
  // another file since.
  fd_ = -1;
}

void TcpStream::shutdown_write() {
  // The descriptor stays open, so what the peer still sends can be read.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

Result<std::optional<size_t>> TcpStream::read_some(char* buf, size_t cap,
                                                   std::chrono::milliseconds timeout) {
  if (fd_ < 0) return fail("connection closed");
  for (;;) {
    ssize_t n = ::recv(fd_, buf, cap, 0);
    if (n >= 0) return std::optional<size_t>(static_cast<size_t>(n));
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(system_error_text(errno));
    // Reached only when recv found nothing, so data already waiting costs no poll.
    int rc = poll_one(fd_, POLLIN, timeout);
    if (rc < 0) return fail(system_error_text(errno));
    if (rc == 0) return std::optional<size_t>{};
    timeout = std::chrono::milliseconds(0);  // readable now: the next recv answers at once
  }
}

Status TcpStream::write_all(const std::vector<std::string_view>& parts,
                            std::chrono::milliseconds stall_timeout) {
  if (fd_ < 0) return fail("connection closed");
  std::vector<iovec> iov;
  // Empty parts are left out, so each entry has bytes to send. With no bytes at all the loop below
  // does not run and the call succeeds.
  for (auto p : parts)
    if (!p.empty()) iov.push_back({const_cast<char*>(p.data()), p.size()});
  size_t first = 0;
  while (first < iov.size()) {
    msghdr msg{};
    msg.msg_iov = iov.data() + first;
    // The system refuses more than IOV_MAX entries in one call; the others go in later rounds.
    msg.msg_iovlen = std::min<size_t>(iov.size() - first, IOV_MAX);
    ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(system_error_text(errno));
      // The limit starts anew at each wait, so it bounds a stall and not the whole write: a slow
      // peer that keeps taking bytes does not fail it.
      int rc = poll_one(fd_, POLLOUT, stall_timeout);
      if (rc < 0) return fail(system_error_text(errno));
      if (rc == 0) return fail("write timed out");
      continue;
    }
    // Steps over what was sent. With parts of 5 and 10 bytes and 8 sent, the first is done, 3 are
    // left over, and the second entry moves on 3 bytes with 7 still to go.
    auto left = static_cast<size_t>(n);
    while (first < iov.size() && left >= iov[first].iov_len) left -= iov[first++].iov_len;
    if (first < iov.size()) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
  return {};
}

void TcpStream::write_now(std::string_view data) {
  // What does not fit into the socket's buffer is dropped without notice. MSG_DONTWAIT keeps the
  // call from waiting even on a descriptor that was handed in as blocking.
  if (fd_ >= 0) (void)::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    port_ = other.port_;
    // `other` keeps its port number; the -1 is what makes its `accept` refuse.
    other.fd_ = -1;
  }
  return *this;
}

TcpListener::~TcpListener() {
  if (fd_ >= 0) ::close(fd_);
}

Result<TcpListener> TcpListener::bind(const std::string& ipv4, uint16_t port, int backlog) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, ipv4.c_str(), &addr.sin_addr) != 1)
    return fail("invalid IPv4 address " + ipv4);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(system_error_text(errno));
  // Holds the descriptor before anything can fail, so the error returns below close it.
  TcpListener listener;
  listener.fd_ = fd;
  // Closed connections linger in TIME_WAIT; they must not block a restart. A live listener
  // on the port still does.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return fail(system_error_text(errno));
  if (::listen(fd, backlog) != 0) return fail(system_error_text(errno));
  // For port 0 the system chose the number, so the real one is read back from the socket.
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0)
    return fail(system_error_text(errno));
  listener.port_ = ntohs(bound.sin_port);
  return listener;
}

std::string TcpStream::peer_address() const {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  // Asked of the socket at each call and not remembered from `accept`, so it can be had only while
  // the connection stands.
  if (fd_ < 0 || ::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return "";
  char text[INET_ADDRSTRLEN] = {};
  if (!::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text)) return "";
  return text;
}

Result<std::optional<TcpStream>> TcpListener::accept(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return fail("listener closed");
  int rc = poll_one(fd_, POLLIN, timeout);
  if (rc < 0) return fail(system_error_text(errno));
  if (rc == 0) return std::optional<TcpStream>{};
  // On Linux an accepted socket does not inherit the listener's non-blocking mode, so both flags
  // are asked for here.
  int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    // The connection that woke poll may be gone again, or a signal came in: to the caller this
    // looks like a time-out, and it can simply call again. Other errors, such as running out of
    // descriptors, are reported.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
      return std::optional<TcpStream>{};
    return fail(system_error_text(errno));
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return std::optional<TcpStream>(TcpStream(fd));
}

}  // namespace quillmar::platform
