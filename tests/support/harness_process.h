/*
 * Starts the harness binary with its stdout on a pipe and reads the port and token from the first
 * line it prints. Requests then carry that token over loopback, and EventStream collects the event
 * feed on a thread of its own. Callers check ready() first, because a failed start leaves the port
 * at 0 instead of throwing. Stopping the process also reaps it and closes the pipe.
 */
#pragma once
// The test harness as a child process on fresh folders, called over loopback.

#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "core/json.h"

namespace quillmar::testing {

inline std::filesystem::path harness_binary() {
  return std::filesystem::path(QUILLMAR_BINARY_DIR) / "tests" / "quillmar_harness";
}

class HarnessProcess {
 public:
  // Blocks until the child prints its first line or closes its stdout.
  HarnessProcess(const std::filesystem::path& data_dir, const std::filesystem::path& cache_dir) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      // The strings must be named locals, so that the c_str() pointers stay valid for execl.
      std::string bin = harness_binary().string(), d = data_dir.string(), c = cache_dir.string();
      ::execl(bin.c_str(), bin.c_str(), "--data-dir", d.c_str(), "--cache-dir", c.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent's write end is closed by now, so a child that dies early, or a failed exec with
    // exit code 127, gives end of file here rather than a hang.
    std::FILE* f = ::fdopen(out[0], "r");
    char line[512] = {0};
    if (f && std::fgets(line, sizeof line, f)) {
      std::cmatch m;
      if (std::regex_search(line, m,
                            std::regex(R"(harness http://127\.0\.0\.1:(\d+) token=([0-9a-f]+))"))) {
        port_ = std::stoi(m[1]);
        token_ = m[2];
      }
    }
    // The read end stays open until stop(), so that later output of the child does not hit a
    // broken pipe.
    out_ = f;
  }
  ~HarnessProcess() { stop(); }
  HarnessProcess(const HarnessProcess&) = delete;
  HarnessProcess& operator=(const HarnessProcess&) = delete;

  bool ready() const { return port_ > 0; }

  // The command's HTTP status and JSON answer.
  std::pair<int, Json> invoke(const std::string& command, const Json& args = Json::object()) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(60, 0);
    auto res = client.Post("/invoke/" + command, {{"x-harness-token", token_}}, args.dump(),
                           "application/json");
    // Status 0 means that no HTTP answer came at all.
    if (!res) return {0, Json()};
    auto body = parse_json(res->body);
    // A body that is not JSON comes back as a JSON string holding the raw text.
    return {res->status, body ? *body : Json(res->body)};
  }

  // Listens on /events until `needle` shows up in the stream (true) or `wait` passes.
  class EventStream {
   public:
    EventStream(int port, const std::string& token) {
      thread_ = std::thread([this, port, token] {
        httplib::Client client("127.0.0.1", port);
        // A quiet stream times out after a second, so the loop gets to look at done_ and
        // reconnects if it is still wanted.
        client.set_read_timeout(1, 0);
        while (!done_) {
          client.Get("/events", {{"x-harness-token", token}}, [this](const char* data, size_t len) {
            std::lock_guard lock(mutex_);
            text_.append(data, len);
            cv_.notify_all();
            // Returning false makes the client drop the stream.
            return !done_.load();
          });
        }
      });
    }
    ~EventStream() {
      // The flag must be set before the join, or the thread would loop on; the join can last until
      // the read timeout.
      done_ = true;
      thread_.join();
    }
    // Searches all text received so far, so an event that came before the call counts, as does one
    // split over two chunks.
    bool wait_for(const std::string& needle, std::chrono::seconds wait) {
      std::unique_lock lock(mutex_);
      return cv_.wait_for(lock, wait, [&] { return text_.find(needle) != std::string::npos; });
    }

   private:
    // Started in the constructor's body, when the members below, which the thread uses, are
    // already initialised.
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string text_;
  };
  std::unique_ptr<EventStream> events() { return std::make_unique<EventStream>(port_, token_); }

  pid_t pid() const { return pid_; }

  // Ends the backend the way a crash or a forced quit does: no clean-up of its own runs.
  void kill_now() {
    // SIGKILL goes first, so the SIGTERM that stop() sends finds a process already doomed; stop()
    // then reaps it.
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    stop();
  }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      // Makes a second stop() harmless, as when the destructor runs after kill_now().
      pid_ = -1;
    }
    if (out_) {
      std::fclose(out_);
      out_ = nullptr;
    }
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
  std::FILE* out_ = nullptr;
};

}  // namespace quillmar::testing
