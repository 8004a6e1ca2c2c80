/*
 * Runs an HTTP listener on its own thread inside the test process, so a command under test makes
 * real requests over loopback. The GET handler on the server side and the test thread share the
 * canned answer and the request log, and one mutex guards both. A test calls answer() first, runs
 * the command against base(), then reads a copy of the log through requests(). An answer stays in
 * force until the next answer() call.
 */
#pragma once
// A stand-in for the maker's server on 127.0.0.1: every GET is recorded (target and headers)
// and answered with the status and body the test sets.

#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace quillmar::testing {

class MakerServer {
 public:
  struct Seen {
    std::string target;  // path and raw query, as sent
    std::multimap<std::string, std::string> headers;
  };

  MakerServer() {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      Seen seen{req.target, {}};
      for (const auto& [name, value] : req.headers) seen.headers.emplace(name, value);
      requests_.push_back(std::move(seen));
      res.status = status_;
      if (!location_.empty()) res.set_header("Location", location_);
      res.set_content(body_, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The port is bound before the thread starts, so base() is ready when the constructor returns,
    // and the wait below keeps a first request from racing the listener.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~MakerServer() {
    server_.stop();
    thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void answer(int status, std::string body, std::string location = "") {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
    location_ = std::move(location);
  }
  std::vector<Seen> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  int status_ = 200;
  std::string body_ = "{}";
  std::string location_;
  std::vector<Seen> requests_;
};

}  // namespace quillmar::testing
