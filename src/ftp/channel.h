#pragma once
// One FTP connection's byte stream: plain TCP, or TLS on top of it after an explicit upgrade.
// Every operation ends by a deadline, however slowly the peer trickles bytes. Failures carry
// the client's cause texts: "Connection error: …" for the socket, "Secure error: …" for TLS.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "ftp/tls.h"
#include "platform/tcp_client.h"

namespace quillmar::ftp {

Error connection_error(std::string_view text);
Error secure_error(std::string_view text);

// When an exchange must be over, and what the caller is told when it is not.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;
  // The whole exchange within `limit`.
  static Deadline within(std::chrono::milliseconds limit, std::string reason);
  // Never `limit` without progress: each bit of progress starts the wait anew.
  static Deadline without_progress(std::chrono::milliseconds limit, std::string reason);

  Clock::time_point at() const { return at_; }
  void progressed();
  // "Connection error: operation timed out (<reason>)".
  Error expired() const;

 private:
  Deadline(Clock::time_point at, std::chrono::milliseconds stall, std::string reason)
      : at_(at), stall_(stall), reason_(std::move(reason)) {}
  Clock::time_point at_;
  std::chrono::milliseconds stall_;
  std::string reason_;
};

// "30 s", or "300 ms" when the limit is no whole number of seconds.
std::string limit_text(std::chrono::milliseconds limit);

class Channel {
 public:
  Channel() = default;
  explicit Channel(platform::TcpClient tcp) : tcp_(std::move(tcp)) {}
  Channel(Channel&&) noexcept = default;
  Channel& operator=(Channel&&) noexcept = default;

  // The TLS handshake over this connection, checking the certificate against `host` (a name,
  // or an IP literal). `resume` is the session to reuse, if any.
  Status start_tls(const std::shared_ptr<SSL_CTX>& ctx, const std::string& host,
                   SSL_SESSION* resume, Deadline& deadline);
  // The orderly end: TLS close_notify (when secure), our side shut, then the peer's end of
  // stream awaited, so that nothing it still sends resets the connection. Closes in any case.
  Status finish(Deadline& deadline);
  // Closes at once, with a reset: the peer learns that the exchange is off.
  void abort();

  // What has arrived (at least one byte), 0 at the end of the stream.
  Result<size_t> read_some(char* buf, size_t cap, Deadline& deadline);
  Status write_all(std::string_view data, Deadline& deadline);

  bool secure() const { return ssl_ != nullptr; }
  SSL* ssl() const { return ssl_.get(); }
  platform::TcpClient& tcp() { return tcp_; }

 private:
  Error tls_failure(int rc, std::string_view what);
  Status wait(platform::WaitFor what, Deadline& deadline);
  // Repeats a TLS call that asks for the socket until it answers, by `deadline`. Answers its
  // result above 0, or 0 for the peer's close_notify.
  template <class Call>
  Result<int> tls_call(Call call, Deadline& deadline, std::string_view what);
  // Reads until the peer's end of stream.
  Status drain(Deadline& deadline);

  platform::TcpClient tcp_;
  std::shared_ptr<SSL_CTX> ctx_;  // kept alive as long as the connection uses it
  SslPtr ssl_;
};

}  // namespace quillmar::ftp
