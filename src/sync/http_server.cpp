#include "sync/http_server.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "sync/reader_slots.h"

namespace quillmar::sync {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// One connection being read: what the acceptor weighs when it must make room.
struct ReaderState {
  uint64_t id = 0;
  std::string peer;
  Clock::time_point accepted;
  std::atomic<bool> received_bytes{false};
  std::atomic<bool> evicted{false};  // its slot went to a newer connection
};

}  // namespace

struct SyncHttpServer::Shared {
  ServerLimits limits;
  platform::TcpListener listener;
  std::mutex mutex;
  std::condition_variable queue_cv;    // a request arrived, or shut down
  std::condition_variable readers_cv;  // a reader thread ended
  std::deque<ReceivedRequest> queue;
  std::map<uint64_t, std::shared_ptr<ReaderState>> slots;  // connections being read
  uint64_t next_slot_id = 1;
  size_t live_readers = 0;          // reader threads, let-go ones still finishing included
  std::atomic<bool> closed{false};  // set under `mutex`, so waiters cannot miss it
  bool receives_fail = false;
  std::thread acceptor;
};

namespace {

// Readers and the acceptor look at the closed flag this often.
constexpr auto kSlice = 100ms;
// A connection whose slot was taken may still finish a request already on its way.
constexpr auto kEvictedGrace = 100ms;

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

void end_reader(SyncHttpServer::Shared& shared, uint64_t slot_id) {
  std::lock_guard lock(shared.mutex);
  shared.slots.erase(slot_id);
  --shared.live_readers;
  shared.readers_cv.notify_all();
}

void read_one_request(std::shared_ptr<SyncHttpServer::Shared> shared,
                      std::shared_ptr<ReaderState> state, platform::TcpStream stream) {
  const ServerLimits& limits = shared->limits;
  RequestParser parser(limits.request);
  const auto deadline = state->accepted + limits.request_timeout;
  const auto first_byte_deadline = state->accepted + limits.first_byte_timeout;
  std::optional<Clock::time_point> give_up_at;
  bool received = false;
  struct Refusal {
    int status;
    std::string message;
  };
  std::optional<Refusal> refusal;
  char buf[8192];
  for (;;) {
    if (shared->closed) break;
    auto now = Clock::now();
    if (state->evicted && !give_up_at) give_up_at = now + kEvictedGrace;
    if (give_up_at && now >= *give_up_at) {
      refusal = Refusal{503, std::string(kServerBusy)};
      break;
    }
    if (!received && now >= first_byte_deadline) {
      refusal = Refusal{408, std::string(kRequestTimeout)};
      break;
    }
    if (now >= deadline) {
      refusal = Refusal{408, std::string(kRequestTimeout)};
      break;
    }
    auto until = received ? deadline : std::min(deadline, first_byte_deadline);
    if (give_up_at) until = std::min(until, *give_up_at);
    auto wait = std::min<Clock::duration>(kSlice, until - now);
    auto n = stream.read_some(buf, sizeof buf,
                              std::chrono::duration_cast<std::chrono::milliseconds>(wait) + 1ms);
    if (!n) break;        // connection error: nobody to answer
    if (!*n) continue;    // nothing yet
    if (**n == 0) break;  // the peer went away mid-request
    if (!received) {
      received = true;
      state->received_bytes = true;
    }
    auto parsed = parser.feed(std::string_view(buf, **n));
    if (parsed == RequestParser::State::Failed) {
      refusal = Refusal{parser.failure().status, parser.failure().message};
      break;
    }
    if (parsed == RequestParser::State::Complete) {
      std::unique_lock lock(shared->mutex);
      if (shared->closed) break;
      if (shared->queue.size() >= limits.max_queued) {
        refusal = Refusal{503, std::string(kServerBusy)};
        break;
      }
      shared->queue.emplace_back(parser.take_request(), std::move(stream),
                                 limits.write_stall_timeout);
      // The slot is free before a worker can answer, so a client's next connection finds it.
      shared->slots.erase(state->id);
      --shared->live_readers;
      shared->queue_cv.notify_one();
      shared->readers_cv.notify_all();
      return;
    }
  }
  {
    // The slot is free before the answer is written and drained.
    std::lock_guard lock(shared->mutex);
    shared->slots.erase(state->id);
  }
  if (refusal) {
    if (received)
      refuse(stream, refusal->status, refusal->message, *shared);
    else  // nothing unread that could reset the connection
      stream.write_now(refusal_bytes(refusal->status, refusal->message));
  }
  end_reader(*shared, state->id);
}

// Takes a slot for a new connection from `peer`, letting go of another one when the server
// or the peer is full. None when too many let-go readers are still finishing.
std::shared_ptr<ReaderState> take_slot(SyncHttpServer::Shared& shared, const std::string& peer) {
  std::lock_guard lock(shared.mutex);
  if (shared.live_readers >= 2 * std::max<size_t>(shared.limits.max_connections, 1)) return nullptr;
  std::vector<ReaderSlot> readers;
  readers.reserve(shared.slots.size());
  for (const auto& [id, r] : shared.slots)
    readers.push_back({id, r->peer, r->accepted, r->received_bytes.load()});
  if (auto victim = reader_to_evict(readers, peer, shared.limits.max_connections,
                                    shared.limits.max_per_peer)) {
    auto it = shared.slots.find(*victim);
    it->second->evicted = true;
    shared.slots.erase(it);
  }
  auto state = std::make_shared<ReaderState>();
  state->id = shared.next_slot_id++;
  state->peer = peer;
  state->accepted = Clock::now();
  shared.slots.emplace(state->id, state);
  ++shared.live_readers;
  return state;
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
    auto state = take_slot(*shared, stream.peer_address());
    if (!state) {
      stream.write_now(refusal_bytes(503, kServerBusy));
      continue;
    }
    try {
      std::thread(read_one_request, shared, state, std::move(stream)).detach();
    } catch (const std::system_error&) {
      // `stream` was moved into the failed thread's arguments and is closed with them.
      end_reader(*shared, state->id);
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

}  // namespace quillmar::sync
