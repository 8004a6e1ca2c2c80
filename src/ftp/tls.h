#pragma once
// The TLS settings of the FTP client: TLS 1.2 or later, the server certificate verified
// against the system's trusted roots (OpenSSL's SSL_CERT_FILE / SSL_CERT_DIR apply as in every
// OpenSSL program) or a given trust file, no client certificate. Each context keeps the
// sessions its connections receive, for the data connections to resume.

#include <openssl/ssl.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "core/error.h"

namespace quillmar::ftp {

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};
struct SslSessionFree {
  void operator()(SSL_SESSION* s) const { SSL_SESSION_free(s); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;
using SslSessionPtr = std::unique_ptr<SSL_SESSION, SslSessionFree>;

// `trust_file`: a PEM file of trusted certificates used in place of the system roots.
Result<std::shared_ptr<SSL_CTX>> make_tls_context(
    const std::optional<std::filesystem::path>& trust_file);

// The newest resumable session that a connection of `ctx` received and that no connection was
// handed yet, taken out of the context's keeping; null when there is none. A TLS 1.3 ticket
// resumes at most once on many servers, so none is handed out twice.
SslSessionPtr take_fresh_session(SSL_CTX* ctx);

// The OpenSSL error queue as one text (emptied), or `fallback` when it holds nothing.
std::string take_tls_errors(std::string_view fallback);

}  // namespace quillmar::ftp
