/*
 * Gives each test a fresh secrets store and sync configuration, then lets it talk to the real
 * server over TCP. A test calls start() for the port and stored_token() for the token, and passes
 * both to sync_get(), which builds a request and returns the split reply. Secrets, listen
 * configuration, thread spawner and log sink are shared by the whole process, so SyncFixture and
 * LogCapture put them in place and undo their changes on destruction. Configuration such as
 * set_limits() belongs before start().
 */
#pragma once
// Helpers for the sync server tests: a catalogue with a secrets store, a server on a loopback
// port the system picks, and a raw HTTP client that sends exact bytes.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "platform/credential_store.h"
#include "platform/tcp_socket.h"
#include "secrets/secrets.h"
#include "support/catalog_fixture.h"
#include "sync/lifecycle.h"
#include "sync/pairing_token.h"

namespace quillmar::testing {

struct RawReply {
  bool ok = false;  // a complete answer arrived
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
};

// Sends `bytes` as they are, then reads until the server closes.
inline RawReply raw_exchange(uint16_t port, const std::string& bytes,
                             bool close_after_send = false) {
  using namespace std::chrono_literals;
  RawReply r;
  auto conn = platform::TcpStream::connect("127.0.0.1", port, 2000ms);
  if (!conn) return r;
  if (!conn->write_all({bytes}, 5000ms)) return r;
  // Dropping the connection here leaves ok false even though the request was sent, so callers
  // can't use the reply to judge success.
  if (close_after_send) return r;
  std::string all;
  char buf[65536];
  for (;;) {
    auto n = conn->read_some(buf, sizeof buf, 10000ms);
    if (!n || !*n || **n == 0) break;
    all.append(buf, **n);
  }
  size_t end = all.find("\r\n\r\n");
  // 12 characters are the shortest usable status line: in "HTTP/1.1 200" the code starts at offset
  // 9.
  if (end == std::string::npos || all.size() < 12) return r;
  // Keeps the line break of the last header, so a search for "\r\nName: value\r\n" finds a header
  // in any position.
  r.head = all.substr(0, end + 2);
  r.body = all.substr(end + 4);
  r.status = std::stoi(all.substr(9, 3));
  r.ok = true;
  return r;
}

inline std::string get_request(const std::string& target,
                               const std::vector<std::string>& header_lines,
                               const std::string& method = "GET") {
  // Header lines are copied as given, without checks, which lets tests send duplicates, tabs or
  // empty values.
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& h : header_lines) req += h + "\r\n";
  return req + "\r\n";
}

inline RawReply sync_get(uint16_t port, const std::string& target, const std::string& token) {
  return raw_exchange(port, get_request(target, {"x-catalog-token: " + token}));
}

// Captures log records for the test's lifetime.
class LogCapture {
 public:
  LogCapture() {
    log::init("warn", "never");
    log::set_sink([this](log::Level level, std::string_view, std::string_view message) {
      // The server's threads may log while the test reads.
      std::lock_guard lock(mutex_);
      lines_.push_back(std::string(log::level_name(level)) + " " + std::string(message));
    });
  }
  // The sink holds a pointer to this object, so it must be removed before the object goes.
  ~LogCapture() { log::set_sink(nullptr); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  size_t count_containing(const std::string& text) const {
    size_t n = 0;
    // Searches a copy taken under the lock. A record counts once, however often it contains the
    // text.
    for (const auto& l : lines())
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class SyncFixture : public CatalogFixture {
 protected:
  SyncFixture() {
    secrets::reset_for_testing();
    auto ready = secrets::init(dir(), std::make_shared<platform::MemoryCredentialStore>());
    // EXPECT rather than ASSERT, because ASSERT returns from the function and can't be used in a
    // constructor.
    EXPECT_TRUE(ready) << ready.error().chain();
    sync::SyncListenConfig config;
    config.address = "127.0.0.1";
    config.port = 0;
    sync::set_sync_listen_config(config);
  }
  ~SyncFixture() override {
    // Stops the server while the base fixture still exists, as start() handed it that fixture's
    // app().
    sync::stop_catalog_sync_server();
    sync::set_sync_thread_spawner(nullptr);
    sync::set_sync_listen_config(sync::SyncListenConfig{});
  }

  void set_limits(const sync::ServerLimits& limits) {
    sync::SyncListenConfig config;
    config.address = "127.0.0.1";
    config.port = 0;
    config.limits = limits;
    sync::set_sync_listen_config(config);
  }

  // Starts the server and answers its port.
  uint16_t start() {
    auto started = sync::start_catalog_sync_server(app());
    EXPECT_TRUE(started) << (started ? "" : started.error().chain());
    return sync::catalog_sync_listening_port();
  }

  std::string stored_token() {
    auto t = secrets::secrets_get(sync::kTokenSecretName);
    EXPECT_TRUE(t && *t);
    // A missing token fails the test but still returns an empty string, so the caller carries on
    // without dereferencing nothing.
    return t && *t ? **t : std::string();
  }
};

// Waits (bounded) until `pred` holds; answers whether it did.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last try, since the condition may have come true during the final sleep.
  return pred();
}

}  // namespace quillmar::testing
