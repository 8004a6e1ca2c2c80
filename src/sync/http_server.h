#pragma once
// The small threaded HTTP server under the sync workers: one accepting thread, one short-lived
// reader thread per connection, and one queue of complete requests that the workers take
// with a timeout. Limits (header and body size, the time a request may take to arrive, open
// connections, queued requests) keep a slow or huge request from the network from exhausting
// memory or threads; what it refuses gets a JSON error and the connection is closed.
// Connections that send nothing are let go early, and a full server makes room for a newcomer
// by letting go of its oldest unfinished connection (reader_slots.h), so idle sockets cannot
// lock paired phones out.
//
// The listener lives as long as the server object; the workers share it, and the port is
// released when the last of them lets go.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "platform/tcp_socket.h"
#include "sync/http_request.h"
#include "sync/http_response.h"

namespace quillmar::sync {

struct ServerLimits {
  RequestLimits request;
  std::chrono::milliseconds request_timeout{10000};    // the whole request must arrive in this
  std::chrono::milliseconds first_byte_timeout{2000};  // a silent connection is closed after this
  std::chrono::milliseconds write_stall_timeout{15000};
  size_t max_connections = 64;  // connections being read
  size_t max_per_peer = 16;     // of those, from one address
  size_t max_queued = 256;      // complete requests waiting for a worker
};

// One complete request and the connection to answer it on.
class ReceivedRequest {
 public:
  ReceivedRequest(HttpRequest request, platform::TcpStream stream,
                  std::chrono::milliseconds write_timeout)
      : request_(std::move(request)), stream_(std::move(stream)), write_timeout_(write_timeout) {}
  ReceivedRequest(ReceivedRequest&&) = default;
  ReceivedRequest& operator=(ReceivedRequest&&) = default;

  const HttpRequest& request() const { return request_; }
  // Sends the answer and closes the connection. HEAD gets the head alone.
  Status respond(const HttpResponse& response);

 private:
  HttpRequest request_;
  platform::TcpStream stream_;
  std::chrono::milliseconds write_timeout_;
};

class SyncHttpServer {
 public:
  // Listens on `ipv4`:`port` and starts accepting. The error is the system's text.
  static Result<std::shared_ptr<SyncHttpServer>> bind(const std::string& ipv4, uint16_t port,
                                                      ServerLimits limits = {});
  // Stops accepting, closes the port, drops queued requests and waits for its own threads.
  ~SyncHttpServer();
  SyncHttpServer(const SyncHttpServer&) = delete;
  SyncHttpServer& operator=(const SyncHttpServer&) = delete;

  uint16_t port() const;
  // The next request, or none when none came within `timeout`. Fails once the server is shut.
  Result<std::optional<ReceivedRequest>> recv_timeout(std::chrono::milliseconds timeout);

  // Makes every later receive fail, as a broken server would (tests).
  void fail_receives();

  struct Shared;

 private:
  SyncHttpServer() = default;
  std::shared_ptr<Shared> shared_;
};

}  // namespace quillmar::sync
