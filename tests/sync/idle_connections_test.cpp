// Sockets that connect and send nothing, and clients that drip a request byte by byte, must not
// lock a paired phone out: with the server's own limits, every authorised request is answered.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sync_support.h"

using namespace quillmar;
using namespace quillmar::testing;
using namespace std::chrono_literals;

namespace {

class SyncIdleConnections : public SyncFixture {
 protected:
  void SetUp() override {
    exec(
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 300) "
        "INSERT INTO cat_assets (content_hash, updated_at) SELECT printf('%064d', i), "
        "'2024-01-01 00:00:00' FROM k");
    port_ = start();
    token_ = stored_token();
  }
  uint16_t port_ = 0;
  std::string token_;
};

// Keeps `count` silent connections open, opening a new one whenever the server closes one.
class IdleHolder {
 public:
  IdleHolder(uint16_t port, size_t count) : port_(port), sockets_(count) {
    thread_ = std::thread([this] { run(); });
  }
  ~IdleHolder() {
    stop_ = true;
    thread_.join();
  }
  size_t reopened() const { return reopened_; }

 private:
  void run() {
    char buf[512];
    while (!stop_) {
      for (auto& s : sockets_) {
        if (s.is_open()) {
          auto n = s.read_some(buf, sizeof buf, 0ms);
          if (n && !*n) continue;  // still open and silent
          s.close();
          ++reopened_;
        }
        auto c = platform::TcpStream::connect("127.0.0.1", port_, 1000ms);
        if (c) s = std::move(*c);
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  uint16_t port_;
  std::vector<platform::TcpStream> sockets_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> reopened_{0};
  std::thread thread_;
};

// Sends a request one byte at a time, well inside the whole-request limit per byte.
class Dripper {
 public:
  explicit Dripper(uint16_t port) {
    thread_ = std::thread([this, port] {
      const std::string req =
          "GET /manifest HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(200, 'p') +
          "\r\n\r\n";
      auto c = platform::TcpStream::connect("127.0.0.1", port, 1000ms);
      if (!c) return;
      for (char ch : req) {
        if (stop_ || !c->write_all({std::string_view(&ch, 1)}, 1000ms)) return;
        std::this_thread::sleep_for(200ms);
      }
    });
  }
  ~Dripper() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(SyncIdleConnections, AuthorisedClientsAreServedWhileIdleSocketsAndDrippersPile) {
  IdleHolder idle(port_, 100);
  Dripper d1(port_), d2(port_), d3(port_);
  std::this_thread::sleep_for(300ms);  // the idle sockets fill every slot first

  int answered = 0;
  std::vector<std::string> failures;
  // Longer than the first-byte limit, so silent sockets are closed and opened again meanwhile.
  const auto until = std::chrono::steady_clock::now() + 3500ms;
  while (std::chrono::steady_clock::now() < until) {
    RawReply r = sync_get(port_, "/manifest?limit=100", token_);
    if (r.ok && r.status == 200) {
      Json page = *parse_json(r.body);
      EXPECT_EQ(page["assets"].size(), 100u);
      ++answered;
    } else {
      failures.push_back(r.ok ? std::to_string(r.status) + " " + r.body : "reset or no answer");
    }
  }
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first: " << failures.front();
  EXPECT_GT(answered, 0);
  EXPECT_GT(idle.reopened(), 0u) << "no silent socket was ever let go";
}

}  // namespace
