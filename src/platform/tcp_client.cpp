#include "platform/tcp_client.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include "platform/file_io.h"

namespace quillmar::platform {

namespace {

Result<TcpClient> connect_one(const sockaddr* addr, socklen_t len, int& err) {
  int fd = ::socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    err = errno;
    return fail(socket_error_text(err));
  }
  int rc;
  do {
    rc = ::connect(fd, addr, len);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    err = errno;
    ::close(fd);
    return fail(socket_error_text(err));
  }
  int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return TcpClient(fd);
}

timeval to_timeval(std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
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
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

TcpClient::~TcpClient() {
  close();
}

void TcpClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<TcpClient> TcpClient::connect(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    std::string text = rc == EAI_SYSTEM ? os_error_text(errno) : ::gai_strerror(rc);
    return fail(fmt::format("failed to lookup address information: {}", text));
  }
  Result<TcpClient> last = fail("could not resolve to any addresses");
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    int err = 0;
    last = connect_one(ai->ai_addr, ai->ai_addrlen, err);
    if (last) break;
  }
  ::freeaddrinfo(list);
  return last;
}

Result<TcpClient> TcpClient::connect(const SocketAddress& address, uint16_t port) {
  SocketAddress target = address;
  if (target.storage.ss_family == AF_INET)
    reinterpret_cast<sockaddr_in*>(&target.storage)->sin_port = htons(port);
  else if (target.storage.ss_family == AF_INET6)
    reinterpret_cast<sockaddr_in6*>(&target.storage)->sin6_port = htons(port);
  else
    return fail("unsupported address family");
  int err = 0;
  return connect_one(reinterpret_cast<const sockaddr*>(&target.storage), target.length, err);
}

void TcpClient::set_timeouts(std::chrono::milliseconds read, std::chrono::milliseconds write) {
  timeval r = to_timeval(read), w = to_timeval(write);
  (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r);
  (void)::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &w, sizeof w);
}

Result<size_t> TcpClient::read_some(char* buf, size_t cap) {
  for (;;) {
    ssize_t n = ::recv(fd_, buf, cap, 0);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return fail(socket_error_text(errno));
  }
}

Status TcpClient::write_all(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(socket_error_text(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

void TcpClient::shutdown_write() {
  if (fd_ >= 0) (void)::shutdown(fd_, SHUT_WR);
}

Result<SocketAddress> TcpClient::peer() const {
  SocketAddress a;
  a.length = sizeof a.storage;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&a.storage), &a.length) != 0)
    return fail(socket_error_text(errno));
  return a;
}

}  // namespace quillmar::platform
