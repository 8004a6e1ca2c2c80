#pragma once
// An outgoing TCP connection with blocking reads and writes bounded by socket time-outs
// (SO_RCVTIMEO / SO_SNDTIMEO), for protocol clients that drive the socket themselves or hand
// its descriptor to a TLS library. Failures carry the system's text.

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace quillmar::platform {

// One resolved peer address (IPv4 or IPv6).
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  // The numeric host ("127.0.0.1", "::1").
  std::string host() const;
};

class TcpClient {
 public:
  TcpClient() = default;
  // Adopts a connected socket descriptor.
  explicit TcpClient(int fd) : fd_(fd) {}
  TcpClient(TcpClient&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  TcpClient& operator=(TcpClient&& other) noexcept;
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;
  ~TcpClient();

  // Resolves `host` and tries every address in turn; the last failure is the error.
  static Result<TcpClient> connect(const std::string& host, uint16_t port);
  // Connects to `address` with its port replaced by `port`.
  static Result<TcpClient> connect(const SocketAddress& address, uint16_t port);

  // Zero leaves that direction without a limit. A failure is ignored by design of the callers.
  void set_timeouts(std::chrono::milliseconds read, std::chrono::milliseconds write);
  // Reads what has arrived: the count, 0 at end of stream. An interrupted read is retried; a
  // read that waits past the time-out fails with "operation timed out".
  Result<size_t> read_some(char* buf, size_t cap);
  // Writes everything, with the same time-out rule.
  Status write_all(std::string_view data);
  Result<SocketAddress> peer() const;
  // Ends our sending side; the peer sees end of stream after what was sent.
  void shutdown_write();
  void close();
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
