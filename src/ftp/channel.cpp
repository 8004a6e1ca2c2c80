/*
 * Carries bytes over one TCP connection, plain or under TLS, with a deadline on each blocking
 * step. Reads and writes first try the socket or OpenSSL and, when that would block, go through
 * wait, which turns a passed deadline into an error. Whether ssl_ is set decides the path, so
 * start_tls switches an open connection over. finish closes in an orderly way and waits for the
 * peer, while abort just drops everything.
 */
#include "ftp/channel.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>

#include "platform/ip_literal.h"

namespace quillmar::ftp {

Error connection_error(std::string_view text) {
  return Error("Connection error: " + std::string(text));
}

Error secure_error(std::string_view text) {
  return Error("Secure error: " + std::string(text));
}

// A fixed end time: the stall of zero makes progressed do nothing.
Deadline Deadline::within(std::chrono::milliseconds limit, std::string reason) {
  return Deadline(Clock::now() + limit, std::chrono::milliseconds(0), std::move(reason));
}

// The end time moves with progress. With a 30 s limit, progress at 20 s moves it to 50 s.
Deadline Deadline::without_progress(std::chrono::milliseconds limit, std::string reason) {
  return Deadline(Clock::now() + limit, limit, std::move(reason));
}

void Deadline::progressed() {
  if (stall_.count() > 0) at_ = Clock::now() + stall_;
}

Error Deadline::expired() const {
  return connection_error(platform::socket_error_text(EAGAIN) + " (" + reason_ + ")");
}

// Whole seconds are printed as such: 30000 ms gives "30 s", 2500 ms stays "2500 ms".
std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

Error Channel::tls_failure(int rc, std::string_view what) {
  int kind = SSL_get_error(ssl_.get(), rc);
  int err = errno;
  // An empty OpenSSL queue means the socket failed, not TLS. With errno also zero, the peer closed
  // without close_notify. This relies on tls_call clearing both before the call.
  if (kind == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
    return connection_error(err ? platform::socket_error_text(err)
                                : std::string("connection closed by peer"));
  }
  long verify = SSL_get_verify_result(ssl_.get());
  std::string text = take_tls_errors(what);
  if (verify != X509_V_OK) text += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
  return secure_error(text);
}

Status Channel::wait(platform::WaitFor what, Deadline& deadline) {
  auto ready = tcp_.wait(what, deadline.at());
  if (!ready) return fail(connection_error(ready.error().outermost()));
  if (!*ready) return fail(deadline.expired());
  deadline.progressed();
  return {};
}

template <class Call>
Result<int> Channel::tls_call(Call call, Deadline& deadline, std::string_view what) {
  for (;;) {
    // SSL_get_error also looks at this thread's error queue, so a leftover entry could make a call
    // that merely has to wait look like a failure.
    ERR_clear_error();
    errno = 0;
    // Repeated after each wait with the same arguments; OpenSSL expects a retried write to offer
    // the same data.
    int rc = call();
    if (rc > 0) return rc;
    switch (SSL_get_error(ssl_.get(), rc)) {
      case SSL_ERROR_WANT_READ:
        QTRY_VOID(wait(platform::WaitFor::Read, deadline));
        break;
      case SSL_ERROR_WANT_WRITE:
        QTRY_VOID(wait(platform::WaitFor::Write, deadline));
        break;
      // The peer sent close_notify. Zero is kept apart from errors so that read_some can report
      // end of stream.
      case SSL_ERROR_ZERO_RETURN:
        return 0;
      default:
        return fail(tls_failure(rc, what));
    }
  }
}

Status Channel::start_tls(const std::shared_ptr<SSL_CTX>& ctx, const std::string& host,
                          SSL_SESSION* resume, Deadline& deadline) {
  platform::ignore_broken_pipe_signal();
  ERR_clear_error();
  SslPtr ssl(SSL_new(ctx.get()));
  if (!ssl) return fail(secure_error(take_tls_errors("cannot create a TLS connection")));
  bool ok = SSL_set_fd(ssl.get(), tcp_.fd()) == 1;
  if (platform::is_ip_literal(host)) {
    ok = ok && X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str()) == 1;
  } else {
    // Server name indication goes with names only, never with an address.
    ok = ok && SSL_set1_host(ssl.get(), host.c_str()) == 1 &&
         SSL_set_tlsext_host_name(ssl.get(), host.c_str()) == 1;
  }
  if (resume) ok = ok && SSL_set_session(ssl.get(), resume) == 1;
  if (!ok) return fail(secure_error(take_tls_errors("cannot set up the TLS connection")));
  // Installed only after setup has succeeded, yet before the handshake, because tls_call and its
  // error text work on ssl_.
  ssl_ = std::move(ssl);
  ctx_ = ctx;
  auto done = tls_call([this] { return SSL_connect(ssl_.get()); }, deadline, "handshake failed");
  if (!done || *done == 0) {
    // Without this, finish would attempt a TLS shutdown on a connection whose handshake failed.
    ssl_.reset();
    if (!done) return fail(std::move(done).error());
    return fail(connection_error("connection closed by peer"));
  }
  return {};
}

// Reads and discards what the peer still sends until its stream ends.
Status Channel::drain(Deadline& deadline) {
  char scratch[4096];
  for (;;) {
    auto n = read_some(scratch, sizeof scratch, deadline);
    if (n && *n > 0) continue;
    // Only running out of time counts: a peer that resets instead of closing has its data.
    if (!n && Deadline::Clock::now() >= deadline.at()) return fail(std::move(n).error());
    return {};
  }
}

Status Channel::finish(Deadline& deadline) {
  Status result;
  if (ssl_) {
    // SSL_shutdown returns 0 when our close_notify is sent but the peer's has not arrived. That is
    // mapped to 1, since tls_call would treat 0 as something to examine.
    auto sent = tls_call([this] { return SSL_shutdown(ssl_.get()) >= 0 ? 1 : -1; }, deadline,
                         "shutdown failed");
    if (!sent) result = fail(std::move(sent).error());
    // Wait for the peer's close_notify (or its end of stream): closing while its last records
    // are unread would reset the connection and could cut off data it has not stored yet.
    if (result) result = drain(deadline);
    ssl_.reset();
  }
  if (tcp_.is_open()) {
    // Ends only our sending side, so the peer sees end of stream while its remaining data can
    // still be read.
    tcp_.shutdown_write();
    if (result) result = drain(deadline);
  }
  // Reached after failures as well: an earlier error skips the draining but not the close, and the
  // first error is returned.
  tcp_.close();
  return result;
}

// Sends no close_notify and waits for nothing, so it needs no deadline.
void Channel::abort() {
  ssl_.reset();
  tcp_.reset();
}

Result<size_t> Channel::read_some(char* buf, size_t cap, Deadline& deadline) {
  if (!ssl_) {
    for (;;) {
      auto n = tcp_.try_read(buf, cap);
      if (!n) return fail(connection_error(n.error().outermost()));
      // An empty optional means the read would block. A count of 0 is a value and returns at once
      // as end of stream.
      if (*n) return **n;
      QTRY_VOID(wait(platform::WaitFor::Read, deadline));
    }
  }
  // SSL_read takes an int, so a larger buffer is offered only in part and the caller gets a short
  // read.
  int cap_int = static_cast<int>(std::min<size_t>(cap, 1 << 30));
  int got =
      QTRY(tls_call([&] { return SSL_read(ssl_.get(), buf, cap_int); }, deadline, "read failed"));
  return static_cast<size_t>(got);
}

Status Channel::write_all(std::string_view data, Deadline& deadline) {
  if (!ssl_) {
    while (!data.empty()) {
      auto n = tcp_.try_write(data);
      if (!n) return fail(connection_error(n.error().outermost()));
      if (!*n) {
        QTRY_VOID(wait(platform::WaitFor::Write, deadline));
        continue;
      }
      // A write may be partial: if 4096 of 10000 bytes are accepted, the next round offers the
      // other 5904.
      data.remove_prefix(**n);
      deadline.progressed();
    }
    return {};
  }
  while (!data.empty()) {
    size_t written = 0;
    // The return value only signals success; the byte count arrives in `written`. `data` stays
    // unchanged until the call succeeds, which keeps retries identical.
    QTRY(tls_call([&] { return SSL_write_ex(ssl_.get(), data.data(), data.size(), &written); },
                  deadline, "write failed"));
    data.remove_prefix(written);
    deadline.progressed();
  }
  return {};
}

}  // namespace quillmar::ftp
