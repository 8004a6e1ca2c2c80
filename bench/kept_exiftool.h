#pragma once
// The anchor for benchmarks that write tags file by file: the fastest direct use of ExifTool a
// user has for per-file work, one process kept running ("-stay_open True -@ -") and fed one
// "-execute" block per file, so that no file pays ExifTool's start-up.

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"

namespace quillmar::bench {

class KeptExiftool {
 public:
  // Exits the benchmark when ExifTool cannot be started.
  explicit KeptExiftool(const std::filesystem::path& exiftool) {
    auto child = platform::KeptChild::start(exiftool.string(), {"-stay_open", "True", "-@", "-"});
    if (!child) {
      std::fprintf(stderr, "exiftool -stay_open: %s\n", child.error().chain().c_str());
      std::exit(1);
    }
    child_ = std::move(*child);
  }
  ~KeptExiftool() {
    put("-stay_open\nFalse\n");
    child_.close_stdin();
    (void)child_.wait_for(std::chrono::seconds(5));
  }
  KeptExiftool(const KeptExiftool&) = delete;
  KeptExiftool& operator=(const KeptExiftool&) = delete;

  // One write command: each argument on a line of its own (none may hold a line break), then
  // "-execute". Answers whether ExifTool reported the file updated and no error.
  bool run(const std::vector<std::string>& args) {
    std::string block;
    for (const auto& a : args) block += a + "\n";
    block += "-execute\n";
    put(block);
    std::string out, err;
    char buf[65536];
    while (out.size() < 8 || out.compare(out.size() - 8, 8, "{ready}\n") != 0) {
      pollfd fds[2] = {{child_.stdout_fd(), POLLIN, 0}, {child_.stderr_fd(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) return false;
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
        if (got <= 0) return false;
        (i == 0 ? out : err).append(buf, size_t(got));
      }
    }
    return err.find("Error") == std::string::npos &&
           (out.find("1 image files updated") != std::string::npos ||
            out.find("1 image files created") != std::string::npos);
  }

 private:
  void put(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t put = ::write(child_.stdin_fd(), text.data() + done, text.size() - done);
      if (put <= 0) return;
      done += size_t(put);
    }
  }
  platform::KeptChild child_;
};

}  // namespace quillmar::bench
