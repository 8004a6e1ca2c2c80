#include "commands/catalog_sync/http_server.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quillmar::catalog_sync {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct SyncHttpServer::Shared {
  ServerLimits limits;
  platform::TcpListener listener;
  std::mutex mutex;
  std::condition_variable queue_cv;    // a request arrived, or shut down
  std::condition_variable readers_cv;  // a reader thread ended
  std::deque<ReceivedRequest> queue;
  size_t live_readers = 0;
  std::atomic<bool> closed{false};  // set under `mutex`, so waiters cannot miss it
  bool receives_fail = false;
  std::thread acceptor;
};

namespace {

// Readers and the acceptor look at the closed flag this often.
constexpr auto kSlice = 100ms;

std::string refusal_bytes(int status, std::string_view message) {
  HttpResponse r = error_response(status, message);
  return response_head(r, http_date_now()) + r.body;
}

// Answers a refused request, then lets the peer read it before the connection goes: closing
// with unread input would reset the connection and lose the answer.
void refuse(platform::TcpStream& stream, int status, std::string_view message,
            const SyncHttpServer::Shared& shared) {
  std::string bytes = refusal_bytes(status, message);
  if (!stream.write_all({bytes}, 2000ms)) return;
  stream.shutdown_write();
  char sink[4096];
  size_t drained = 0;
  auto until = Clock::now() + 1000ms;
  while (drained < 256 * 1024 && Clock::now() < until && !shared.closed) {
    auto n = stream.read_some(sink, sizeof sink, kSlice);
    if (!n || (*n && **n == 0)) break;
    if (*n) drained += **n;
  }
}

void read_one_request(std::shared_ptr<SyncHttpServer::Shared> shared, platform::TcpStream stream) {
  RequestParser parser(shared->limits.request);
  auto deadline = Clock::now() + shared->limits.request_timeout;
  char buf[8192];
  for (;;) {
    if (shared->closed) break;
    auto now = Clock::now();
    if (now >= deadline) {
      refuse(stream, 408, kRequestTimeout, *shared);
      break;
    }
    auto wait = std::min<Clock::duration>(kSlice, deadline - now);
    auto n = stream.read_some(buf, sizeof buf,
                              std::chrono::duration_cast<std::chrono::milliseconds>(wait) + 1ms);
    if (!n) break;        // connection error: nobody to answer
    if (!*n) continue;    // nothing yet
    if (**n == 0) break;  // the peer went away mid-request
    auto state = parser.feed(std::string_view(buf, **n));
    if (state == RequestParser::State::Failed) {
      refuse(stream, parser.failure().status, parser.failure().message, *shared);
      break;
    }
    if (state == RequestParser::State::Complete) {
      std::unique_lock lock(shared->mutex);
      if (shared->closed) break;
      if (shared->queue.size() >= shared->limits.max_queued) {
        lock.unlock();
        refuse(stream, 503, kServerBusy, *shared);
        break;
      }
      shared->queue.emplace_back(parser.take_request(), std::move(stream),
                                 shared->limits.write_stall_timeout);
      // The slot is free before a worker can answer, so a client's next connection finds it.
      --shared->live_readers;
      shared->queue_cv.notify_one();
      shared->readers_cv.notify_all();
      return;
    }
  }
  std::lock_guard lock(shared->mutex);
  --shared->live_readers;
  shared->readers_cv.notify_all();
}

void accept_loop(std::shared_ptr<SyncHttpServer::Shared> shared) {
  for (;;) {
    if (shared->closed) return;
    auto conn = shared->listener.accept(kSlice);
    if (!conn) {
      // Out of descriptors and the like: back off instead of spinning.
      std::this_thread::sleep_for(50ms);
      continue;
    }
    if (!*conn) continue;
    platform::TcpStream stream = std::move(**conn);
    {
      std::unique_lock lock(shared->mutex);
      if (shared->live_readers >= shared->limits.max_connections) {
        lock.unlock();
        stream.write_now(refusal_bytes(503, kServerBusy));
        continue;
      }
      ++shared->live_readers;
    }
    try {
      std::thread(read_one_request, shared, std::move(stream)).detach();
    } catch (const std::system_error&) {
      // `stream` was moved into the failed thread's arguments and is closed with them.
      std::lock_guard lock(shared->mutex);
      --shared->live_readers;
      shared->readers_cv.notify_all();
    }
  }
}

}  // namespace

Status ReceivedRequest::respond(const HttpResponse& response) {
  std::string head = response_head(response, http_date_now());
  std::vector<std::string_view> parts{head};
  if (request_.method != "HEAD") parts.push_back(response.body);
  auto sent = stream_.write_all(parts, write_timeout_);
  stream_.close();
  return sent;
}

Result<std::shared_ptr<SyncHttpServer>> SyncHttpServer::bind(const std::string& ipv4, uint16_t port,
                                                             ServerLimits limits) {
  auto shared = std::make_shared<Shared>();
  shared->limits = limits;
  shared->listener = QTRY(platform::TcpListener::bind(ipv4, port));
  std::shared_ptr<SyncHttpServer> server(new SyncHttpServer());
  server->shared_ = shared;
  try {
    shared->acceptor = std::thread(accept_loop, shared);
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  return server;
}

SyncHttpServer::~SyncHttpServer() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
  }
  shared_->queue_cv.notify_all();
  if (shared_->acceptor.joinable()) shared_->acceptor.join();
  std::unique_lock lock(shared_->mutex);
  shared_->readers_cv.wait(lock, [&] { return shared_->live_readers == 0; });
  shared_->queue.clear();
  // The listener closes here, with nothing left that could accept on it.
  shared_->listener = platform::TcpListener();
}

void SyncHttpServer::fail_receives() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->receives_fail = true;
  }
  shared_->queue_cv.notify_all();
}

uint16_t SyncHttpServer::port() const {
  return shared_->listener.port();
}

Result<std::optional<ReceivedRequest>> SyncHttpServer::recv_timeout(
    std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  shared_->queue_cv.wait_for(lock, timeout, [&] {
    return shared_->closed || shared_->receives_fail || !shared_->queue.empty();
  });
  if (shared_->closed) return fail("server shut down");
  if (shared_->receives_fail) return fail("receiving failed");
  if (shared_->queue.empty()) return std::optional<ReceivedRequest>{};
  ReceivedRequest next = std::move(shared_->queue.front());
  shared_->queue.pop_front();
  return std::optional<ReceivedRequest>(std::move(next));
}

}  // namespace quillmar::catalog_sync
