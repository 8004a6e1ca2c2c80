#pragma once
// The tests' pyftpdlib server as a child process for the FTP benchmarks: plain FTP, or FTPS
// with a certificate and key.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace quillmar::bench {

// Starts the server on `root` for one user; answers its pid (or -1) and sets `port`.
inline pid_t start_pyftpd(const std::filesystem::path& root, const std::string& user,
                          const std::string& password, int& port,
                          const std::filesystem::path& cert = {},
                          const std::filesystem::path& key = {}) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    std::string script =
        (std::filesystem::path(QUILLMAR_SOURCE_DIR) / "tests/ftp/pyftpd_server.py").string();
    std::string r = root.string(), c = cert.string(), k = key.string();
    if (cert.empty())
      ::execl("/usr/bin/python3", "python3", script.c_str(), r.c_str(), user.c_str(),
              password.c_str(), nullptr);
    else
      ::execl("/usr/bin/python3", "python3", script.c_str(), r.c_str(), user.c_str(),
              password.c_str(), c.c_str(), k.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  std::FILE* f = ::fdopen(out[0], "r");
  char line[64] = {0};
  if (!f || !std::fgets(line, sizeof line, f) || std::sscanf(line, "port %d", &port) != 1)
    return -1;
  return pid;
}

}  // namespace quillmar::bench
