/*
 * Runs the scripted conversation on a background thread, so a test can drive the client on its own
 * thread. The constructor binds the port before it returns, which lets a client connect at once.
 * The serve loop cuts the incoming bytes into lines and passes each to answer(), which records it
 * and picks the reply. One mutex guards the folder tree, the current folder and the record, and
 * the destructor stops the loop and joins the thread.
 */
#pragma once
// A scripted FTP server on 127.0.0.1 for one control connection: it greets, answers each
// command from a small table (a folder tree for CWD / MKD, fixed replies for the rest) and
// records every line it received. No data connections.

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcp_socket.h"

namespace quillmar::testing {

class FakeFtpServer {
 public:
  // `replies`: verb -> reply line(s) (CRLF added); "" means stay silent from then on.
  explicit FakeFtpServer(std::map<std::string, std::string> replies = {},
                         std::string greeting = "220 fake ready")
      : replies_(std::move(replies)), greeting_(std::move(greeting)) {
    // Port 0 lets the system choose a free port; port() reports the chosen one.
    auto l = platform::TcpListener::bind("127.0.0.1", 0);
    if (!l) throw std::runtime_error(l.error().chain());
    listener_ = std::move(*l);
    // Started in the body, not the initializer list: stop_, mutex_ and the folder data are
    // declared after thread_ and must exist before serve() uses them.
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeFtpServer() {
    // The accept and read waits last 50 ms each, so the loop notices the flag soon. The join has
    // to finish before the members are destroyed.
    stop_ = true;
    thread_.join();
  }

  uint16_t port() const { return listener_.port(); }
  // Folders that exist, as absolute paths ("/", "/a").
  void add_folder(const std::string& path) {
    std::lock_guard lock(mutex_);
    folders_.insert(path);
  }
  std::vector<std::string> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  std::string resolve(const std::string& arg) {
    if (arg.starts_with("/")) return arg;
    // From "/" the argument "a" gives "/a"; from "/a" the argument "b" gives "/a/b". Slashes are
    // not tidied, so "a//b/" never matches the folder "/a/b".
    return cwd_ == "/" ? "/" + arg : cwd_ + "/" + arg;
  }
  std::string answer(const std::string& line) {
    std::string verb = line.substr(0, line.find(' '));
    std::string arg = line.size() > verb.size() ? line.substr(verb.size() + 1) : "";
    std::lock_guard lock(mutex_);
    // Recorded before the reply is chosen, so lines that get a scripted answer or silence are
    // recorded too.
    received_.push_back(line);
    // Scripted replies come first and skip the effect of the verb: a scripted CWD does not move, a
    // scripted MKD creates nothing.
    if (auto it = replies_.find(verb); it != replies_.end()) return it->second;
    if (verb == "USER") return "331 password please";
    if (verb == "PASS") return "230 logged in";
    if (verb == "TYPE") return "200 binary";
    if (verb == "NOOP") return "200 ok";
    if (verb == "QUIT") return "221 bye";
    if (verb == "CWD") {
      std::string p = resolve(arg);
      if (!folders_.contains(p)) return "550 no such folder";
      cwd_ = p;
      return "250 ok";
    }
    if (verb == "MKD") {
      // The parent is not checked, and an existing folder also gets 257.
      folders_.insert(resolve(arg));
      return "257 \"" + resolve(arg) + "\" created";
    }
    return "502 not implemented";
  }
  void serve() {
    std::optional<platform::TcpStream> conn;
    while (!stop_ && !conn) {
      // Having no client yet simply leads to another round, until one connects or the server is
      // stopped.
      auto a = listener_.accept(std::chrono::milliseconds(50));
      if (a && *a) conn = std::move(**a);
    }
    if (!conn) return;
    using namespace std::chrono_literals;
    (void)conn->write_all({greeting_ + "\r\n"}, 1s);
    // Keeps an unfinished line between reads; one read may also bring several commands, which the
    // inner loop answers in order.
    std::string buf;
    bool silent = false;
    while (!stop_) {
      char tmp[1024];
      auto n = conn->read_some(tmp, sizeof tmp, 50ms);
      if (!n) return;
      if (!*n) continue;
      // Zero bytes means the client closed the connection.
      if (**n == 0) return;
      buf.append(tmp, **n);
      size_t nl;
      while ((nl = buf.find("\r\n")) != std::string::npos) {
        std::string line = buf.substr(0, nl);
        buf.erase(0, nl + 2);
        std::string reply = answer(line);
        // Never reset: later commands are still recorded but get no answer.
        if (reply.empty()) silent = true;
        if (!silent) (void)conn->write_all({reply + "\r\n"}, 1s);
      }
    }
  }

  std::map<std::string, std::string> replies_;
  std::string greeting_;
  platform::TcpListener listener_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::set<std::string> folders_{"/"};
  std::string cwd_ = "/";
  std::vector<std::string> received_;
};

}  // namespace quillmar::testing
