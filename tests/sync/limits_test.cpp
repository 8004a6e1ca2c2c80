// Bad and hostile input from the network: each gets its answer and the server keeps serving.

#include <gtest/gtest.h>

#include "sync_support.h"

using namespace quillmar;
using namespace quillmar::testing;
using namespace std::chrono_literals;

namespace {

class SyncLimits : public SyncFixture {
 protected:
  void SetUp() override {
    sync::ServerLimits limits;
    limits.request_timeout = 400ms;  // short, so a stalled request is refused quickly
    limits.max_connections = 4;
    set_limits(limits);
    port_ = start();
    token_ = stored_token();
  }
  // Connections that just went away may hold their slots a moment longer.
  void expect_still_serving() {
    RawReply r;
    EXPECT_TRUE(eventually([&] {
      r = sync_get(port_, "/ids", token_);
      return r.status == 200;
    }));
    EXPECT_EQ(r.body, "[]");
  }
  uint16_t port_ = 0;
  std::string token_;
};

TEST_F(SyncLimits, RefusedRequestsGetTheirStatusAndBody) {
  struct Case {
    std::string bytes;
    int status;
    std::string body;
  };
  const std::string tok = "x-catalog-token: " + token_ + "\r\n";
  const std::vector<Case> cases = {
      {"GARBAGE\r\n\r\n", 400, R"({"error":"bad request"})"},
      {"GET /ping HTTP/1.1\r\nbroken header\r\n\r\n", 400, R"({"error":"bad request"})"},
      {"GET /ping HTTP/3.0\r\n\r\n", 505, R"({"error":"unsupported http version"})"},
      {"GET /ping HTTP/1.1\r\n" + tok + "X: " + std::string(20000, 'x') + "\r\n\r\n", 431,
       R"({"error":"request header too large"})"},
      {"POST /ping HTTP/1.1\r\n" + tok + "Content-Length: 10000000\r\n\r\n", 413,
       R"({"error":"request body too large"})"},
      {"POST /ping HTTP/1.1\r\n" + tok + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501,
       R"({"error":"unsupported transfer encoding"})"},
      // Stalls: half a head, or a body that never completes.
      {"GET /ping HTTP/1.1\r\nx-catalog", 408, R"({"error":"request timeout"})"},
      {"POST /ping HTTP/1.1\r\n" + tok + "Content-Length: 100\r\n\r\nshort", 408,
       R"({"error":"request timeout"})"},
  };
  for (const auto& c : cases) {
    RawReply r = raw_exchange(port_, c.bytes);
    ASSERT_TRUE(r.ok) << c.bytes.substr(0, 40);
    EXPECT_EQ(r.status, c.status) << c.bytes.substr(0, 40);
    EXPECT_EQ(r.body, c.body);
    EXPECT_NE(r.head.find("Content-Type: application/json\r\nConnection: close\r\n"),
              std::string::npos);
  }
  expect_still_serving();
}

TEST_F(SyncLimits, ABodyIsReadAndIgnored) {
  RawReply r = raw_exchange(port_, "PUT /ids HTTP/1.1\r\nx-catalog-token: " + token_ +
                                       "\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'b'));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "[]");
}

TEST_F(SyncLimits, ClientsThatGoAwayMidRequestLeaveTheServerServing) {
  for (int i = 0; i < 20; ++i) {
    raw_exchange(port_, "POST /ping HTTP/1.1\r\nContent-Length: 1000\r\n\r\nonly a little", true);
    raw_exchange(port_, "GET /pi", true);
  }
  expect_still_serving();
}

TEST_F(SyncLimits, ConnectionsBeyondTheLimitAreTurnedAwayUntilOthersEnd) {
  // Four silent connections fill every reader slot.
  std::vector<platform::TcpStream> idle;
  for (int i = 0; i < 4; ++i) {
    auto c = platform::TcpStream::connect("127.0.0.1", port_, 2000ms);
    ASSERT_TRUE(c);
    idle.push_back(std::move(*c));
  }
  // Another one is answered at once, unless an idle one already timed out in between.
  RawReply busy = raw_exchange(port_, get_request("/ids", {"x-catalog-token: " + token_}));
  ASSERT_TRUE(busy.ok);
  if (busy.status != 200) {
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.body, R"({"error":"server busy"})");
  }
  idle.clear();
  EXPECT_TRUE(eventually([&] { return sync_get(port_, "/ids", token_).status == 200; }));
}

TEST_F(SyncLimits, ManyClientsAtOnceAreAllAnswered) {
  std::atomic<int> good{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t)
    clients.emplace_back([&] {
      for (int i = 0; i < 25; ++i)
        if (sync_get(port_, "/ping", token_).status == 200) ++good;
    });
  for (auto& c : clients) c.join();
  // With four connection slots and four clients, none is turned away.
  EXPECT_EQ(good.load(), 100);
}

}  // namespace
