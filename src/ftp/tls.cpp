#include "ftp/tls.h"

#include <openssl/err.h>

namespace quillmar::ftp {

std::string take_tls_errors(std::string_view fallback) {
  std::string out;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out.empty() ? std::string(fallback) : out;
}

Result<std::shared_ptr<SSL_CTX>> make_tls_context(
    const std::optional<std::filesystem::path>& trust_file) {
  ERR_clear_error();
  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return fail(take_tls_errors("cannot create a TLS context"));
  if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1)
    return fail(take_tls_errors("cannot set the minimum TLS version"));
  int loaded = trust_file ? SSL_CTX_load_verify_locations(ctx.get(), trust_file->c_str(), nullptr)
                          : SSL_CTX_set_default_verify_paths(ctx.get());
  if (loaded != 1) return fail(take_tls_errors("cannot load the trusted certificates"));
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  // Data connections resume the control connection's session; keep sessions on the client.
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_CLIENT);
  return std::shared_ptr<SSL_CTX>(ctx.release(), SslCtxFree{});
}

}  // namespace quillmar::ftp
