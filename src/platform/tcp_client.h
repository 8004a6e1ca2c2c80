#pragma once
// An outgoing TCP connection for protocol clients that drive the socket themselves or hand its
// descriptor to a TLS library. The socket is non-blocking from the connect on: reads and
// writes answer "would block" at once, and `wait` bounds every wait by a point in time, so a
// peer that trickles bytes cannot stretch a caller's limit. Failures carry the system's text.

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace quillmar::platform {

using SteadyTime = std::chrono::steady_clock::time_point;

// One resolved peer address (IPv4 or IPv6).
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  // The numeric host ("127.0.0.1", "::1").
  std::string host() const;
};

enum class WaitFor { Read, Write };

class TcpClient {
 public:
  TcpClient() = default;
  // Adopts a connected socket descriptor and makes it non-blocking.
  explicit TcpClient(int fd);
  TcpClient(TcpClient&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  TcpClient& operator=(TcpClient&& other) noexcept;
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;
  ~TcpClient();

  // Resolves `host` and tries every address in turn until `deadline`; the last failure is the
  // error, "operation timed out" when the time ran out. The name lookup itself is not bounded.
  static Result<TcpClient> connect(const std::string& host, uint16_t port, SteadyTime deadline);
  // Connects to `address` with its port replaced by `port`.
  static Result<TcpClient> connect(const SocketAddress& address, uint16_t port,
                                   SteadyTime deadline);

  // What has arrived: the count, 0 at end of stream, none when nothing is there yet. An
  // interrupted read is retried.
  Result<std::optional<size_t>> try_read(char* buf, size_t cap);
  // What the socket takes now: the count, none when it takes nothing yet.
  Result<std::optional<size_t>> try_write(std::string_view data);
  // Waits until the socket is ready for `what`: false when `deadline` came first.
  Result<bool> wait(WaitFor what, SteadyTime deadline);

  Result<SocketAddress> peer() const;
  // Ends our sending side; the peer sees end of stream after what was sent.
  void shutdown_write();
  void close();
  // Closes with a reset: what is still unsent is dropped and the peer learns at once.
  void reset();
  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A TLS library writes to the descriptor itself, without MSG_NOSIGNAL: a peer that closed
// must not end the process with SIGPIPE. Ignores the signal once for the whole process.
void ignore_broken_pipe_signal();

// The text of an I/O failure with `err` (errno): a time-out reads "operation timed out".
std::string socket_error_text(int err);

}  // namespace quillmar::platform
