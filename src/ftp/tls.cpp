#include "ftp/tls.h"

#include <openssl/err.h>

#include <mutex>
#include <vector>

namespace quillmar::ftp {

namespace {

// Enough for the tickets of one handshake and a few more; older ones are dropped first.
constexpr size_t kKeptSessions = 8;

// The sessions a context's connections received, oldest first.
struct SessionKeeper {
  std::mutex mutex;
  std::vector<SslSessionPtr> sessions;
};

void free_keeper(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<SessionKeeper*>(ptr);
}

int keeper_index() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, free_keeper);
  return index;
}

SessionKeeper* keeper_of(SSL_CTX* ctx) {
  return static_cast<SessionKeeper*>(SSL_CTX_get_ex_data(ctx, keeper_index()));
}

// Called by OpenSSL for every new session (a TLS 1.2 handshake, each TLS 1.3 ticket); taking
// the reference (answering 1) keeps it here.
int keep_new_session(SSL* ssl, SSL_SESSION* session) {
  SessionKeeper* keeper = keeper_of(SSL_get_SSL_CTX(ssl));
  if (!keeper) return 0;
  std::lock_guard lock(keeper->mutex);
  keeper->sessions.emplace_back(session);
  if (keeper->sessions.size() > kKeptSessions) keeper->sessions.erase(keeper->sessions.begin());
  return 1;
}

}  // namespace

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
  // Data connections resume a session the control connection (or an earlier data connection)
  // received. The client cache mode makes OpenSSL announce each new session; the sessions
  // live in the keeper, not in OpenSSL's own store.
  auto keeper = std::make_unique<SessionKeeper>();
  if (keeper_index() < 0 || SSL_CTX_set_ex_data(ctx.get(), keeper_index(), keeper.get()) != 1)
    return fail(take_tls_errors("cannot keep TLS sessions"));
  keeper.release();  // the context frees it
  SSL_CTX_set_session_cache_mode(ctx.get(),
                                 SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx.get(), keep_new_session);
  return std::shared_ptr<SSL_CTX>(ctx.release(), SslCtxFree{});
}

SslSessionPtr take_fresh_session(SSL_CTX* ctx) {
  SessionKeeper* keeper = ctx ? keeper_of(ctx) : nullptr;
  if (!keeper) return nullptr;
  std::lock_guard lock(keeper->mutex);
  while (!keeper->sessions.empty()) {
    SslSessionPtr newest = std::move(keeper->sessions.back());
    keeper->sessions.pop_back();
    if (SSL_SESSION_is_resumable(newest.get())) return newest;
  }
  return nullptr;
}

}  // namespace quillmar::ftp
