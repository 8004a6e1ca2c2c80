/*
 * Starts a real FTP server for a test and stops it with the owning object. The constructor forks,
 * runs the Python script and waits for the line in which it reports its port, so the server can be
 * reached once construction succeeds. make_certificate() has to run first when TLS is wanted,
 * because its file paths are passed on the script's command line.
 */
#pragma once
// The pyftpdlib server of pyftpd_server.py as a child process, and self-signed certificates
// made with `openssl req` for it.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace quillmar::testing {

inline std::filesystem::path ftp_test_source(const std::string& name) {
  // Built from the source folder set at compile time, so the tests' working directory does not
  // matter.
  return std::filesystem::path(QUILLMAR_SOURCE_DIR) / "tests" / "ftp" / name;
}

// A key and a self-signed certificate for `name` (a DNS name, or an IP address) in `dir`.
struct TestCertificate {
  std::filesystem::path cert, key;
};
inline TestCertificate make_certificate(const std::filesystem::path& dir, const std::string& name) {
  TestCertificate c{dir / (name + ".crt"), dir / (name + ".key")};
  bool ip = name.find_first_not_of("0123456789.") == std::string::npos;
  std::string san = (ip ? "IP:" : "DNS:") + name;
  std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
      "/CN=" +
      name + " -addext subjectAltName=" + san + " -keyout '" + c.key.string() + "' -out '" +
      c.cert.string() + "' 2>/dev/null";
  // The command's error output is discarded, so the exit status is the only sign of failure.
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl req failed");
  return c;
}

class RealFtpServer {
 public:
  // Serves `root` for one user; with a certificate, FTPS only.
  RealFtpServer(const std::filesystem::path& root, const std::string& user,
                const std::string& password, const TestCertificate* tls = nullptr) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    // The child leaves this branch only through execl or _exit. _exit skips the parent's exit
    // handlers and destructors, which must not run twice.
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      std::string script = ftp_test_source("pyftpd_server.py").string(), r = root.string();
      // The script gets the certificate and key as two extra arguments, or none for plain FTP.
      if (tls) {
        std::string cert = tls->cert.string(), key = tls->key.string();
        ::execl("/usr/bin/python3", "python3", script.c_str(), r.c_str(), user.c_str(),
                password.c_str(), cert.c_str(), key.c_str(), nullptr);
      } else {
        ::execl("/usr/bin/python3", "python3", script.c_str(), r.c_str(), user.c_str(),
                password.c_str(), nullptr);
      }
      ::_exit(127);
    }
    ::close(out[1]);
    std::FILE* f = ::fdopen(out[0], "r");
    char line[128] = {0};
    // Blocks until the child prints, say, "port 50000". If the child dies first, the pipe reports
    // its end, because the parent has closed its own write end.
    if (!f || !std::fgets(line, sizeof line, f) || std::sscanf(line, "port %d", &port_) != 1) {
      if (f) std::fclose(f);
      throw std::runtime_error("the FTP server did not start");
    }
    // Stays open while the server runs, so that later output of the child does not hit a broken
    // pipe.
    out_ = f;
  }
  ~RealFtpServer() {
    // Waiting after the signal reaps the child, so the process is gone when the destructor
    // returns.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_) std::fclose(out_);
  }
  // A copy would signal the same process and close the same stream a second time.
  RealFtpServer(const RealFtpServer&) = delete;
  RealFtpServer& operator=(const RealFtpServer&) = delete;

  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::FILE* out_ = nullptr;
};

}  // namespace quillmar::testing
