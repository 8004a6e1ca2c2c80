#pragma once
// One FTP connection's byte stream: plain TCP, or TLS on top of it after an explicit upgrade.
// Failures carry the client's cause texts: "Connection error: …" for the socket, "Secure
// error: …" for TLS.

#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "ftp/tls.h"
#include "platform/tcp_client.h"

namespace quillmar::ftp {

Error connection_error(std::string_view text);
Error secure_error(std::string_view text);

class Channel {
 public:
  Channel() = default;
  explicit Channel(platform::TcpClient tcp) : tcp_(std::move(tcp)) {}
  Channel(Channel&&) noexcept = default;
  Channel& operator=(Channel&&) noexcept = default;

  // The TLS handshake over this connection, checking the certificate against `host` (a name,
  // or an IP literal). `resume` is the session to reuse, if any.
  Status start_tls(const std::shared_ptr<SSL_CTX>& ctx, const std::string& host,
                   SSL_SESSION* resume);
  // Sends TLS close_notify (when secure) and closes the socket.
  Status finish();

  Result<size_t> read_some(char* buf, size_t cap);
  Status write_all(std::string_view data);

  bool secure() const { return ssl_ != nullptr; }
  SSL* ssl() const { return ssl_.get(); }
  platform::TcpClient& tcp() { return tcp_; }

 private:
  Error tls_failure(int rc, std::string_view what);
  platform::TcpClient tcp_;
  std::shared_ptr<SSL_CTX> ctx_;  // kept alive as long as the connection uses it
  SslPtr ssl_;
};

}  // namespace quillmar::ftp
