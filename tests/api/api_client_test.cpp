/*
 * Checks how ApiClient accepts or refuses a base URL and key, and how the health command reports
 * what a server gives it, against an HTTP server on the loopback address. HealthServer runs on its
 * own thread, records what arrives and answers through a handler that can be swapped, so a test
 * sets the answer, sends a request and then reads the record. CommandRun stores the URL and key as
 * settings in a test database and runs the command on them, which covers the way from stored
 * setting to answer.
 */
#include "api/api_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "commands/system/vps_health.h"
#include "support/test_db.h"

namespace quillmar::api {

using namespace quillmar::commands;
namespace {

// A loopback server answering the health path as each test sets it up.
class HealthServer {
 public:
  // Returns only once the server reports that it is running, so a test can send to base() straight
  // away.
  HealthServer() {
    server_.Get("/api/local/v1/health",
                [this](const httplib::Request& req, httplib::Response& res) {
                  {
                    // Requests arrive on a server thread while the test reads from its own, hence
                    // the lock. The block ends before handler_ runs, so building the answer does
                    // not hold it.
                    std::lock_guard lock(mutex_);
                    ++hits_;
                    last_key_ = req.get_header_value("x-api-key");
                    last_agent_ = req.get_header_value("User-Agent");
                  }
                  handler_(req, res);
                });
    server_.Get("/elsewhere", [this](const httplib::Request&, httplib::Response& res) {
      ++elsewhere_hits_;
      res.set_content("followed", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() makes listen_after_bind() return; without it join() would wait forever, and destroying
  // a thread that is still joinable ends the program.
  ~HealthServer() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The handler outlives this call, so it keeps copies of both values. An empty body sets no
  // content at all, as the 204 case needs. handler_ is not under the mutex: change it only between
  // requests.
  void answer(int status, std::string body) {
    handler_ = [status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      if (!body.empty()) res.set_content(body, "text/plain");
    };
  }
  // The target is on this same server, so a client that followed the redirect would show in
  // elsewhere_hits().
  void redirect_elsewhere() {
    handler_ = [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/elsewhere", 302);
    };
  }
  int hits() const {
    std::lock_guard lock(mutex_);
    return hits_;
  }
  std::string last_key() const {
    std::lock_guard lock(mutex_);
    return last_key_;
  }
  std::string last_agent() const {
    std::lock_guard lock(mutex_);
    return last_agent_;
  }
  int elsewhere_hits() const { return elsewhere_hits_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::function<void(const httplib::Request&, httplib::Response&)> handler_ =
      [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{}", "application/json");
      };
  // Mutable so that the const getters can take it.
  mutable std::mutex mutex_;
  int hits_ = 0;
  std::string last_key_, last_agent_;
  std::atomic<int> elsewhere_hits_{0};
};

// A loopback port nothing listens on: bound once, then closed.
int free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, which lets the system pick a free one; getsockname
  // then reads back which it was.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Each refused case puts its own URL before this tail. The URL is quoted as it stands after
// trimming, so "///" leaves nothing between the quotes.
const std::string kRefusedTail =
    "'). Update it in Settings — it should be https://api.harrowick.com.";

TEST(ApiClient, BaseUrlIsNormalisedAndOnlyHttpsOrLoopbackHttpPasses) {
  struct Case {
    // No value and a value of blanks alone give the same "not configured" error; the U+3000 case
    // shows that trimming goes beyond ASCII blanks.
    std::optional<std::string> url;
    std::string expected_base;   // when accepted
    std::string expected_error;  // when refused
  };
  const Case cases[] = {
      {"https://api.example.test/", "https://api.example.test", ""},
      {"  https://api.example.test///  \n", "https://api.example.test", ""},
      {"HTTPS://API.Example.test", "HTTPS://API.Example.test", ""},
      {"http://localhost", "http://localhost", ""},
      {"http://localhost:8080/", "http://localhost:8080", ""},
      {"http://127.0.0.1:9", "http://127.0.0.1:9", ""},
      {"http://[::1]:443/base/", "http://[::1]:443/base", ""},
      {"HTTP://LOCALHOST:1", "HTTP://LOCALHOST:1", ""},
      {"http://localhost.evil.test", "",
       "VPS Base URL must use https:// (got 'http://localhost.evil.test" + kRefusedTail},
      {"http://localhost@evil.test", "",
       "VPS Base URL must use https:// (got 'http://localhost@evil.test" + kRefusedTail},
      {"http://127.0.0.1.evil.test", "",
       "VPS Base URL must use https:// (got 'http://127.0.0.1.evil.test" + kRefusedTail},
      {"http://[::1]evil", "",
       "VPS Base URL must use https:// (got 'http://[::1]evil" + kRefusedTail},
      {"http://user@localhost", "",
       "VPS Base URL must use https:// (got 'http://user@localhost" + kRefusedTail},
      {"http://192.168.1.10", "",
       "VPS Base URL must use https:// (got 'http://192.168.1.10" + kRefusedTail},
      {"ftp://api.example.test", "",
       "VPS Base URL must use https:// (got 'ftp://api.example.test" + kRefusedTail},
      {"///", "", "VPS Base URL must use https:// (got '" + kRefusedTail},
      {std::nullopt, "", "VPS Base URL not configured — set it in Settings"},
      {" \u3000\t", "", "VPS Base URL not configured — set it in Settings"},
  };
  for (const auto& c : cases) {
    auto client = ApiClient::from_values(c.url, std::string("key"));
    if (c.expected_error.empty()) {
      ASSERT_TRUE(client) << *c.url << ": " << client.error().chain();
      EXPECT_EQ(client->base_url(), c.expected_base);
    } else {
      ASSERT_FALSE(client) << c.url.value_or("(none)");
      EXPECT_EQ(client.error().outermost(), c.expected_error);
    }
  }
  // The URL is a valid one here, so the error can only come from the key.
  for (auto key : {std::optional<std::string>(), std::optional<std::string>(" \n")}) {
    auto client = ApiClient::from_values(std::string("https://x.test"), key);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().outermost(), "VPS API key not configured — set it in Settings");
  }
}

// from_values() accepts these keys, as value() relies on; the refusal comes from send(), and a hit
// count of 0 shows that no request went out. A tab inside the key is allowed and arrives
// unchanged.
TEST(ApiClient, KeyWithControlCharactersIsNeverSent) {
  HealthServer server;
  // The length 5 keeps the NUL byte in the second key; from the literal alone the string would end
  // at "ab".
  for (const std::string& key :
       std::vector<std::string>{"ab\ncd", std::string("ab\0cd", 5), "ab\rcd", "a\x7f"}) {
    auto client = ApiClient::from_values(server.base(), key).value();
    auto r = client.send(client.authorized(client.get("/api/local/v1/health")));
    EXPECT_FALSE(r);
  }
  EXPECT_EQ(server.hits(), 0);
  auto tab = ApiClient::from_values(server.base(), std::string("a\tb")).value();
  EXPECT_TRUE(tab.send(tab.authorized(tab.get("/api/local/v1/health"))));
  EXPECT_EQ(server.last_key(), "a\tb");
}

struct CommandRun {
  testing::TestDb db;
  // The upsert replaces the values of an earlier call, so one CommandRun can serve several cases
  // in a row.
  Result<Json> call(const std::optional<std::string>& base, const std::optional<std::string>& key) {
    {
      // The inner block gives the writer back before the command starts on the same database.
      auto w = db.pool().writer();
      auto set = [&](const char* name, const std::optional<std::string>& v) {
        EXPECT_TRUE(
            w->exec_params("INSERT INTO settings (key, value) VALUES (?1, ?2) "
                           "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                           name, v));
      };
      set("vps_base_url", base);
      set("vps_api_key", key);
    }
    commands::CommandContext ctx("processing_vps_health", Json::object(), db.app());
    return commands::cmd_processing_vps_health(ctx);
  }
};

// A success answers the body as text, with a byte that is not valid UTF-8 replaced by U+FFFD:
// "\xff" becomes "\xEF\xBF\xBD". Other statuses become an error with code, reason and body, and
// the colon stays even when the body is empty.
TEST(VpsHealth, AnswersTheBodyOrTheStatusAsTheServerGivesIt) {
  HealthServer server;
  CommandRun run;
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> answer;  // nothing: an error
    std::string error;
  };
  const Case cases[] = {
      {200, R"({"ok":true})", R"({"ok":true})", ""},
      {204, "", "", ""},
      {200, "bad \xff byte", "bad \xEF\xBF\xBD byte", ""},
      {500, "down", std::nullopt, "VPS health check returned 500 Internal Server Error: down"},
      {503, "", std::nullopt, "VPS health check returned 503 Service Unavailable: "},
  };
  for (const auto& c : cases) {
    server.answer(c.status, c.body);
    // The slash and the blanks are there to be trimmed: the server has to see "the-key" and the
    // path without a double slash.
    auto r = run.call(server.base() + "/", std::string("  the-key \n"));
    if (c.answer) {
      ASSERT_TRUE(r) << r.error().chain();
      // Json(string) makes a JSON string, so {"ok":true} is expected as text and not as a parsed
      // object.
      EXPECT_EQ(*r, Json(*c.answer));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().outermost(), c.error);
    }
  }
  EXPECT_EQ(server.last_key(), "the-key");
  EXPECT_EQ(server.last_agent(), "Harrowick-Local/0.1");
}

TEST(VpsHealth, RedirectsAreNotFollowedAndUnreachableServersFail) {
  HealthServer server;
  CommandRun run;
  server.redirect_elsewhere();
  // The 302 is reported like any other failing status, and its empty body leaves nothing after the
  // colon.
  auto r = run.call(server.base(), std::string("k"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "VPS health check returned 302 Found: ");
  EXPECT_EQ(server.elsewhere_hits(), 0);

  // A port nothing listens on: bind one, then close it.
  int closed_port = free_loopback_port();
  auto down = run.call("http://127.0.0.1:" + std::to_string(closed_port), std::string("k"));
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().outermost(), "calling /api/local/v1/health");

  // The line break sits inside the key, where trimming does not reach, so sending fails with the
  // same outer message as an unreachable server.
  auto bad_key = run.call(server.base(), std::string("k\nx"));
  ASSERT_FALSE(bad_key);
  EXPECT_EQ(bad_key.error().outermost(), "calling /api/local/v1/health");

  auto unset = run.call(std::nullopt, std::string("k"));
  EXPECT_EQ(unset.error().outermost(), "VPS Base URL not configured — set it in Settings");
}

}  // namespace
}  // namespace quillmar::api
