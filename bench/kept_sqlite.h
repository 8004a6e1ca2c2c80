#pragma once
// The anchor for SQL-bound commands: one sqlite3 shell kept running on the file, as a user who
// asks it one query after another would run it, so that no query pays the shell's start and the
// file's open.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/process.h"

namespace quillmar::bench {

// One sqlite3 shell kept running on the file; each query is followed by a marker row, so its
// answer ends where the marker is printed.
class KeptSqlite {
 public:
  explicit KeptSqlite(const std::filesystem::path& db) {
    auto child = platform::KeptChild::start("sqlite3", {"-batch", "-bail", db.string()});
    if (!child) {
      std::fprintf(stderr, "sqlite3: %s\n", child.error().chain().c_str());
      std::exit(1);
    }
    child_ = std::move(*child);
  }
  ~KeptSqlite() {
    child_.close_stdin();
    (void)child_.wait_for(std::chrono::seconds(5));
  }
  // Runs `sql` (one statement or several) and answers what it printed (rows in list mode,
  // one a line).
  std::string answer(const std::string& sql) {
    put(sql + ";\nSELECT '#done#';\n");
    std::string out;
    char buf[65536];
    while (out.size() < 7 || out.compare(out.size() - 7, 7, "#done#\n") != 0) {
      pollfd fds[2] = {{child_.stdout_fd(), POLLIN, 0}, {child_.stderr_fd(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) std::exit(1);
      if (fds[1].revents & POLLIN) {
        ssize_t got = ::read(fds[1].fd, buf, sizeof buf);
        std::fprintf(stderr, "sqlite3: %.*s\n", int(std::max<ssize_t>(got, 0)), buf);
        std::exit(1);
      }
      if (!(fds[0].revents & (POLLIN | POLLHUP))) continue;
      ssize_t got = ::read(fds[0].fd, buf, sizeof buf);
      if (got <= 0) std::exit(1);
      out.append(buf, size_t(got));
    }
    out.resize(out.size() - 7);
    return out;
  }
  // Runs `sql` and answers the number of rows it printed.
  size_t rows(const std::string& sql) {
    const std::string out = answer(sql);
    return static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
  }

 private:
  void put(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(child_.stdin_fd(), text.data() + done, text.size() - done);
      if (n <= 0) std::exit(1);
      done += size_t(n);
    }
  }
  platform::KeptChild child_;
};

}  // namespace quillmar::bench
