// Upload throughput over explicit FTPS: store_file of one large file in 8 KiB reads to a local
// pyftpdlib server, against `curl --ssl-reqd -T` of the same file to the same server, in one
// run. Prints both times and our time as a ratio of curl's (target: at most 1.2).
//
//   bench_ftp_upload [megabytes=200]

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ftp/client.h"
#include "pyftpd_child.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const long megabytes = argc > 1 ? std::max(1L, std::atol(argv[1])) : 200;
  std::string tmpl = (fs::temp_directory_path() / "quillmar-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = tmpl, root = dir / "root", payload = dir / "payload.bin";
  fs::create_directories(root);
  const fs::path cert = dir / "cert.pem", key = dir / "key.pem";
  std::string req =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
      "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      key.string() + "' -out '" + cert.string() + "' 2>/dev/null";
  if (std::system(req.c_str()) != 0) {
    std::fprintf(stderr, "openssl req failed\n");
    return 1;
  }
  {
    std::ofstream out(payload, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7919 >> 3);
    for (long i = 0; i < megabytes; ++i)
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  int port = 0;
  pid_t server = quillmar::bench::start_pyftpd(root, "bench", "bench pw", port, cert, key);
  if (server < 0) {
    std::fprintf(stderr, "the FTP server did not start\n");
    return 1;
  }

  quillmar::ftp::FtpClientOptions options;
  options.trust_file = cert;
  auto start = Clock::now();
  auto conn =
      quillmar::ftp::connect_and_login("127.0.0.1", port, "bench", "bench pw", true, options);
  if (!conn) {
    std::fprintf(stderr, "%s\n", conn.error().chain().c_str());
    return 1;
  }
  auto sent = quillmar::ftp::store_file(*conn, "ours.bin", payload);
  quillmar::ftp::close_connection(std::move(*conn));
  double ours = seconds_since(start);
  if (!sent) {
    std::fprintf(stderr, "%s\n", sent.error().chain().c_str());
    return 1;
  }

  std::string curl = "curl -sS --ssl-reqd --cacert '" + cert.string() + "' -T '" +
                     payload.string() +
                     "' 'ftp://bench:bench%20pw@127.0.0.1:" + std::to_string(port) + "/curl.bin'";
  start = Clock::now();
  int curl_rc = std::system(curl.c_str());
  double theirs = seconds_since(start);

  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  bool same = fs::file_size(root / "ours.bin") == fs::file_size(payload) && curl_rc == 0 &&
              fs::file_size(root / "curl.bin") == fs::file_size(payload);
  fs::remove_all(dir);
  std::printf(
      "ftps upload %ld MB: store_file %.2f s (%.1f MB/s), curl %.2f s (%.1f MB/s), ratio %.2f "
      "(target <= 1.20)%s\n",
      megabytes, ours, megabytes / ours, theirs, megabytes / theirs, ours / theirs,
      same ? "" : " [upload size mismatch or curl failed]");
  return same ? 0 : 1;
}
