// Stopping and starting while requests are in flight.

#include <gtest/gtest.h>

#include "sync_support.h"

using namespace quillmar;
using namespace quillmar::testing;
using namespace std::chrono_literals;
namespace cs = quillmar::sync;

namespace {

class SyncRace : public SyncFixture {
 protected:
  // Lets the system pick a free port and writes it into the configuration, so that restarts come
  // back where the clients keep calling; with port 0 they could move. The probing listener is gone
  // when this returns, which frees the port for the server. A failed bind gives 0, which the
  // caller's comparison with start() catches.
  uint16_t fixed_port() {
    auto l = platform::TcpListener::bind("127.0.0.1", 0);
    uint16_t port = l ? l->port() : 0;
    cs::SyncListenConfig config;
    config.address = "127.0.0.1";
    config.port = port;
    cs::set_sync_listen_config(config);
    return port;
  }
};

TEST_F(SyncRace, StopAndStartRacingRequestsNeverGiveAPartialAnswer) {
  uint16_t port = fixed_port();
  ASSERT_EQ(start(), port);
  std::string token = stored_token();
  std::atomic<bool> done{false};
  std::atomic<int> answered{0}, refused{0}, wrong{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 3; ++t)
    clients.emplace_back([&] {
      while (!done) {
        RawReply r = sync_get(port, "/ids", token);
        if (!r.ok)
          ++refused;  // no listener, or the run went away before answering
        else if (r.status == 200 && r.body == "[]")
          ++answered;
        else
          ++wrong;
      }
    });
  for (int i = 0; i < 15; ++i) {
    cs::stop_catalog_sync_server();
    // Retried because the port may not be free again at once after a stop.
    EXPECT_TRUE(eventually([&] { return bool(cs::start_catalog_sync_server(app())); }));
  }
  // Must be set before the joins, since the clients loop until they see it.
  done = true;
  for (auto& c : clients) c.join();
  EXPECT_EQ(wrong.load(), 0);
  // Without this the test would also pass if every request had been refused.
  EXPECT_GT(answered.load(), 0);
  EXPECT_EQ(sync_get(port, "/ids", token).body, "[]");
}

TEST_F(SyncRace, AStopDuringALongDownloadLetsItComplete) {
  // 24 << 20 is 25165824 bytes, far more than loopback socket buffers usually hold, so the server
  // can't have handed over everything when the stop arrives.
  const std::string big(24 << 20, 'j');
  write_file(dir() / "big.jpg", big);
  int64_t asset = add_asset(hash_of("big"));
  add_derivative(asset, "preview", (dir() / "big.jpg").string());
  uint16_t port = start();
  std::string token = stored_token();

  auto conn = platform::TcpStream::connect("127.0.0.1", port, 2000ms);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->write_all(
      {get_request("/preview/" + std::to_string(asset), {"x-catalog-token: " + token})}, 2000ms));
  // Take the first bytes, so the worker is mid-send, then stop.
  char buf[65536];
  std::string got;
  while (got.size() < 1000) {
    auto n = conn->read_some(buf, sizeof buf, 5000ms);
    ASSERT_TRUE(n && *n && **n > 0);
    got.append(buf, **n);
  }
  cs::stop_catalog_sync_server();
  EXPECT_FALSE(cs::current_sync_status().running);
  // Ends on a close, an error or 10 seconds of silence alike; the comparison with the full body
  // below tells a finished download from a broken one.
  for (;;) {
    auto n = conn->read_some(buf, sizeof buf, 10000ms);
    if (!n || !*n || **n == 0) break;
    got.append(buf, **n);
  }
  size_t head_end = got.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  EXPECT_EQ(got.substr(0, 15), "HTTP/1.1 200 OK");
  // Compared inside EXPECT_TRUE so that a failure does not print 24 MiB twice.
  EXPECT_TRUE(got.compare(head_end + 4, std::string::npos, big) == 0) << "the download completed";
}

}  // namespace
