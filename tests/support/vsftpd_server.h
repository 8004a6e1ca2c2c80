#pragma once
// Debian's vsftpd as a child process on 127.0.0.1, for the FTP tests and benchmarks: its own
// configuration file, port and passive port range under a folder the caller owns, anonymous
// logins that may upload into "/in", and explicit TLS with its default require_ssl_reuse=YES
// when a certificate is given. It runs as root (it chroots), so `unavailable_reason` tells
// callers when it cannot run here.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

namespace quillmar::testing {

inline constexpr const char* kVsftpdProgram = "/usr/sbin/vsftpd";

struct VsftpdOptions {
  // PEM certificate and key: explicit TLS, required for logins and data.
  std::filesystem::path cert, key;
  // Writes beyond this many bytes fail in the server (a full disk, as the client sees it).
  std::optional<uint64_t> file_size_limit;
};

class VsftpdServer {
 public:
  // Why vsftpd cannot run here, or "" when it can.
  static std::string unavailable_reason() {
    if (::access(kVsftpdProgram, X_OK) != 0) return "vsftpd is not installed";
    if (::geteuid() != 0) return "vsftpd needs root for its chroot";
    if (!::getpwnam("ftp")) return "there is no user ftp for anonymous uploads";
    return "";
  }

  // Everything lives under `dir`: "root" (served; "root/in" takes uploads), the configuration
  // and the log.
  VsftpdServer(const std::filesystem::path& dir, const VsftpdOptions& options) : dir_(dir) {
    namespace fs = std::filesystem;
    fs::create_directories(dir_ / "root" / "in");
    fs::create_directories(dir_ / "empty");
    // vsftpd refuses a chroot it could write to, and needs an empty folder only root owns.
    for (const char* d : {"", "root", "empty"})
      fs::permissions(dir_ / d, fs::perms(0755), fs::perm_options::replace);
    const passwd* ftp = ::getpwnam("ftp");
    if (!ftp || ::chown((dir_ / "root" / "in").c_str(), ftp->pw_uid, ftp->pw_gid) != 0)
      throw std::runtime_error("cannot give root/in to the user ftp");
    port_ = free_port();
    auto [pasv_min, pasv_max] = free_port_range(24);
    std::ofstream conf(dir_ / "vsftpd.conf");
    conf << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << port_
         << "\nbackground=NO\nseccomp_sandbox=NO\nsecure_chroot_dir=" << (dir_ / "empty").string()
         << "\nanonymous_enable=YES\nlocal_enable=NO\nwrite_enable=YES\nanon_upload_enable=YES\n"
            "anon_mkdir_write_enable=YES\nanon_other_write_enable=YES\nanon_umask=022\n"
            "anon_root="
         << (dir_ / "root").string()
         << "\nftp_username=ftp\npasv_enable=YES\npasv_min_port=" << pasv_min
         << "\npasv_max_port=" << pasv_max
         << "\nmax_per_ip=0\nmax_clients=0\nxferlog_enable=YES\nxferlog_std_format=NO\n"
            "log_ftp_protocol=YES\ndebug_ssl=YES\nvsftpd_log_file="
         << log_path().string() << "\n";
    if (!options.cert.empty())
      conf << "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\n"
              "force_anon_data_ssl=YES\nssl_ciphers=HIGH\nrsa_cert_file="
           << options.cert.string() << "\nrsa_private_key_file=" << options.key.string() << "\n";
    conf.close();
    start(options);
  }
  ~VsftpdServer() {
    if (pid_ > 0) {
      // The listener and the session processes it forked share its process group.
      ::kill(-pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  VsftpdServer(const VsftpdServer&) = delete;
  VsftpdServer& operator=(const VsftpdServer&) = delete;

  int port() const { return port_; }
  // Where uploads to "/in" land.
  std::filesystem::path upload_dir() const { return dir_ / "root" / "in"; }
  std::filesystem::path log_path() const { return dir_ / "vsftpd.log"; }
  std::string log() const {
    std::ifstream in(log_path());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  static bool can_bind(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
  }
  static int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("no free port");
    ::close(fd);
    return ntohs(a.sin_port);
  }
  // `count` consecutive free ports away from the range the system hands out.
  static std::pair<int, int> free_port_range(int count) {
    std::mt19937 pick(static_cast<unsigned>(::getpid()) ^ std::random_device{}());
    for (int attempt = 0; attempt < 200; ++attempt) {
      int base = 20000 + static_cast<int>(pick() % 12000);
      bool all = true;
      for (int p = base; p < base + count && all; ++p) all = can_bind(static_cast<uint16_t>(p));
      if (all) return {base, base + count - 1};
    }
    throw std::runtime_error("no free passive port range");
  }
  void start(const VsftpdOptions& options) {
    std::string conf = (dir_ / "vsftpd.conf").string(), out = (dir_ / "vsftpd.out").string();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::setpgid(0, 0);
      int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      if (options.file_size_limit) {
        // Ignored, the signal lets the write fail with EFBIG instead of ending the session.
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{*options.file_size_limit, *options.file_size_limit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      ::execl(kVsftpdProgram, "vsftpd", conf.c_str(), nullptr);
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);
    for (int i = 0; i < 200; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port_));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(fd);
      if (up) return;
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (pid_ > 0) {
      ::kill(-pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    std::ifstream in(out);
    throw std::runtime_error("vsftpd did not start: " +
                             std::string(std::istreambuf_iterator<char>(in), {}));
  }

  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace quillmar::testing
