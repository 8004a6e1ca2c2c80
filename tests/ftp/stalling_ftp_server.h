#pragma once
// FTP servers on 127.0.0.1 that misbehave in time: they drip replies, stall or drip the data
// connection, or hold it open; and a listener whose accept queue is full. Each serves until
// it is destroyed.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quillmar::testing {

enum class Stall {
  DripGreeting,      // "220 " and then one byte at a time, never a line end
  EndlessMultiline,  // "220-" lines for ever, never the closing "220 " line
  StalledData,       // the data connection is never read; 426 once it is dropped
  DripData,          // the data connection is read a byte at a time
  HeldData,          // the data is read, then the connection is held open and dripped on
};

namespace stalling_detail {

inline int listen_on_loopback(int backlog, int receive_buffer = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  if (receive_buffer > 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0)
    throw std::runtime_error("bind/listen");
  return fd;
}

inline int port_of(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

}  // namespace stalling_detail

class StallingFtpServer {
 public:
  explicit StallingFtpServer(Stall how) : how_(how) {
    listener_ = stalling_detail::listen_on_loopback(4);
    // A small receive buffer, so that a transfer nobody reads stops soon.
    data_listener_ = stalling_detail::listen_on_loopback(4, 4096);
    thread_ = std::thread([this] { serve(); });
  }
  ~StallingFtpServer() {
    stop_ = true;
    thread_.join();
    for (int fd : {listener_, data_listener_}) ::close(fd);
  }
  StallingFtpServer(const StallingFtpServer&) = delete;
  StallingFtpServer& operator=(const StallingFtpServer&) = delete;

  int port() const { return stalling_detail::port_of(listener_); }
  std::vector<std::string> received() const { return received_; }  // after destruction only

 private:
  using ms = std::chrono::milliseconds;
  // Waits for `fd` to be readable for up to `wait`; false also when stopping.
  bool readable(int fd, ms wait) {
    pollfd p{fd, POLLIN, 0};
    return !stop_ && ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
  }
  // True once the peer closed or reset `fd`, waiting up to `wait` for that.
  static bool dropped(int fd, ms wait) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) > 0 &&
           (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
  }
  int accept_on(int listener) {
    while (!stop_)
      if (readable(listener, ms(50))) return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    return -1;
  }
  void say(int fd, const std::string& text) {
    (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  }
  void drip_for_ever(int fd, const std::string& piece) {
    while (!stop_) {
      say(fd, piece);
      std::this_thread::sleep_for(ms(100));
    }
  }
  // The next command line, or "" once the client is gone or the server stops.
  std::string next_line(int fd, std::string& buffer) {
    for (;;) {
      if (size_t nl = buffer.find("\r\n"); nl != std::string::npos) {
        std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 2);
        received_.push_back(line);
        return line;
      }
      if (!readable(fd, ms(50))) {
        if (stop_) return "";
        continue;
      }
      char tmp[512];
      ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
      if (n <= 0) return "";
      buffer.append(tmp, static_cast<size_t>(n));
    }
  }
  void transfer(int control) {
    int data = accept_on(data_listener_);
    if (data < 0) return;
    char sink[65536];
    switch (how_) {
      case Stall::StalledData:
      case Stall::DripData:
        // Once the client drops the connection, answer as a server would.
        while (!stop_ && !dropped(data, ms(100)))
          if (how_ == Stall::DripData) (void)::recv(data, sink, 1, MSG_DONTWAIT);
        say(control, "426 Connection closed; transfer aborted.\r\n");
        break;
      default:  // HeldData
        while (!stop_) {
          if (!readable(data, ms(50))) continue;
          if (::recv(data, sink, sizeof sink, 0) <= 0) break;
        }
        drip_for_ever(data, "x");
        break;
    }
    ::close(data);
  }
  void session(int control) {
    if (how_ == Stall::DripGreeting) {
      say(control, "220 ");
      drip_for_ever(control, "x");
      return;
    }
    if (how_ == Stall::EndlessMultiline) {
      say(control, "220-welcome\r\n");
      drip_for_ever(control, "220-still welcoming\r\n");
      return;
    }
    say(control, "220 ready\r\n");
    std::string buffer;
    for (std::string line; !(line = next_line(control, buffer)).empty();) {
      std::string verb = line.substr(0, line.find(' '));
      if (verb == "USER") {
        say(control, "331 password\r\n");
      } else if (verb == "PASV") {
        int p = stalling_detail::port_of(data_listener_);
        say(control, "227 Entering Passive Mode (127,0,0,1," + std::to_string(p / 256) + "," +
                         std::to_string(p % 256) + ")\r\n");
      } else if (verb == "STOR") {
        say(control, "150 go ahead\r\n");
        transfer(control);
      } else {
        const char* code = verb == "PASS"                    ? "230"
                           : verb == "CWD" || verb == "DELE" ? "250"
                           : verb == "QUIT"                  ? "221"
                                                             : "200";
        say(control, std::string(code) + " ok\r\n");
      }
    }
  }
  void serve() {
    int control = accept_on(listener_);
    if (control < 0) return;
    session(control);
    ::close(control);
  }

  Stall how_;
  int listener_ = -1, data_listener_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::vector<std::string> received_;
};

// A listener that never accepts, its queue filled by connections of its own, so that the
// next connect waits for the kernel's retries.
class FullAcceptQueue {
 public:
  FullAcceptQueue() {
    listener_ = stalling_detail::listen_on_loopback(0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 4; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers_.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ~FullAcceptQueue() {
    for (int fd : fillers_) ::close(fd);
    ::close(listener_);
  }
  FullAcceptQueue(const FullAcceptQueue&) = delete;
  FullAcceptQueue& operator=(const FullAcceptQueue&) = delete;
  int port() const { return stalling_detail::port_of(listener_); }

 private:
  int listener_ = -1;
  std::vector<int> fillers_;
};

}  // namespace quillmar::testing
