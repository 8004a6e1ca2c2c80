#include "ftp/channel.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>

namespace quillmar::ftp {

namespace {

bool is_ip_literal(const std::string& host) {
  unsigned char buf[16];
  return ::inet_pton(AF_INET, host.c_str(), buf) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

Error connection_error(std::string_view text) {
  return Error("Connection error: " + std::string(text));
}

Error secure_error(std::string_view text) {
  return Error("Secure error: " + std::string(text));
}

Error Channel::tls_failure(int rc, std::string_view what) {
  int kind = SSL_get_error(ssl_.get(), rc);
  int err = errno;
  switch (kind) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      ERR_clear_error();
      return connection_error(platform::socket_error_text(EAGAIN));
    case SSL_ERROR_SYSCALL:
      if (ERR_peek_error() == 0) {
        return connection_error(err ? platform::socket_error_text(err)
                                    : std::string("connection closed by peer"));
      }
      return secure_error(take_tls_errors(what));
    default: {
      long verify = SSL_get_verify_result(ssl_.get());
      std::string text = take_tls_errors(what);
      if (verify != X509_V_OK)
        text += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
      return secure_error(text);
    }
  }
}

Status Channel::start_tls(const std::shared_ptr<SSL_CTX>& ctx, const std::string& host,
                          SSL_SESSION* resume) {
  platform::ignore_broken_pipe_signal();
  ERR_clear_error();
  SslPtr ssl(SSL_new(ctx.get()));
  if (!ssl) return fail(secure_error(take_tls_errors("cannot create a TLS connection")));
  bool ok = SSL_set_fd(ssl.get(), tcp_.fd()) == 1;
  if (is_ip_literal(host)) {
    ok = ok && X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str()) == 1;
  } else {
    // Server name indication goes with names only, never with an address.
    ok = ok && SSL_set1_host(ssl.get(), host.c_str()) == 1 &&
         SSL_set_tlsext_host_name(ssl.get(), host.c_str()) == 1;
  }
  if (resume) ok = ok && SSL_set_session(ssl.get(), resume) == 1;
  if (!ok) return fail(secure_error(take_tls_errors("cannot set up the TLS connection")));
  ssl_ = std::move(ssl);
  ctx_ = ctx;
  int rc = SSL_connect(ssl_.get());
  if (rc != 1) {
    Error e = tls_failure(rc, "handshake failed");
    ssl_.reset();
    return fail(std::move(e));
  }
  return {};
}

Status Channel::finish() {
  Status result;
  char scratch[4096];
  if (ssl_) {
    ERR_clear_error();
    int rc = SSL_shutdown(ssl_.get());
    if (rc < 0) result = fail(tls_failure(rc, "shutdown failed"));
    // Wait for the peer's close_notify (or its end of stream): closing while its last records
    // are unread would reset the connection and could cut off data it has not stored yet.
    while (rc == 0 && SSL_read(ssl_.get(), scratch, sizeof scratch) > 0) {
    }
    ssl_.reset();
  }
  tcp_.shutdown_write();
  for (;;) {
    auto n = tcp_.read_some(scratch, sizeof scratch);
    if (!n || *n == 0) break;
  }
  tcp_.close();
  return result;
}

Result<size_t> Channel::read_some(char* buf, size_t cap) {
  if (!ssl_) {
    auto n = tcp_.read_some(buf, cap);
    if (!n) return fail(connection_error(n.error().outermost()));
    return *n;
  }
  ERR_clear_error();
  int cap_int = static_cast<int>(std::min<size_t>(cap, 1 << 30));
  int rc = SSL_read(ssl_.get(), buf, cap_int);
  if (rc > 0) return static_cast<size_t>(rc);
  if (SSL_get_error(ssl_.get(), rc) == SSL_ERROR_ZERO_RETURN) return size_t{0};
  return fail(tls_failure(rc, "read failed"));
}

Status Channel::write_all(std::string_view data) {
  if (!ssl_) {
    auto w = tcp_.write_all(data);
    if (!w) return fail(connection_error(w.error().outermost()));
    return {};
  }
  while (!data.empty()) {
    ERR_clear_error();
    size_t written = 0;
    int rc = SSL_write_ex(ssl_.get(), data.data(), data.size(), &written);
    if (rc != 1) return fail(tls_failure(rc, "write failed"));
    data.remove_prefix(written);
  }
  return {};
}

}  // namespace quillmar::ftp
