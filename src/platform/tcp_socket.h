#pragma once
// TCP over POSIX sockets for the local-network server: a listener and accepted connections,
// every wait bounded by a timeout. Connections are non-blocking underneath; reads and writes
// wait with poll so no call can hang on a silent peer.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace quillmar::platform {

class TcpStream {
 public:
  TcpStream() = default;
  explicit TcpStream(int fd) : fd_(fd) {}
  TcpStream(TcpStream&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  TcpStream& operator=(TcpStream&& other) noexcept;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;
  ~TcpStream();

  // Connects to an IPv4 address text and port, waiting at most `timeout`.
  static Result<TcpStream> connect(const std::string& ipv4, uint16_t port,
                                   std::chrono::milliseconds timeout);

  // Reads what has arrived, waiting at most `timeout` for the first byte. Answers the byte
  // count (0 when the peer closed its side), or none when nothing came in time.
  Result<std::optional<size_t>> read_some(char* buf, size_t cap, std::chrono::milliseconds timeout);
  // Writes all parts in order, failing when the peer takes nothing for `stall_timeout`.
  Status write_all(const std::vector<std::string_view>& parts,
                   std::chrono::milliseconds stall_timeout);
  // Writes what the socket takes at once, without waiting; for short refusals.
  void write_now(std::string_view data);
  // Ends our sending side; the peer sees end of stream after what was sent.
  void shutdown_write();
  void close();
  bool is_open() const { return fd_ >= 0; }
  // The peer's address as text ("192.168.1.20"), or "" when it cannot be told.
  std::string peer_address() const;

 private:
  int fd_ = -1;
};

class TcpListener {
 public:
  // Listens on an IPv4 address text ("0.0.0.0", "127.0.0.1") and port (0: the system picks).
  // Fails with the system's error text.
  static Result<TcpListener> bind(const std::string& ipv4, uint16_t port, int backlog = 128);

  TcpListener() = default;
  TcpListener(TcpListener&& other) noexcept : fd_(other.fd_), port_(other.port_) { other.fd_ = -1; }
  TcpListener& operator=(TcpListener&& other) noexcept;
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;
  ~TcpListener();

  uint16_t port() const { return port_; }
  // The next connection, or none when none came within `timeout`.
  Result<std::optional<TcpStream>> accept(std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// The system's text for an errno value.
std::string system_error_text(int err);

}  // namespace quillmar::platform
