// Upload throughput: store_file of one large file in 8 KiB reads to Debian's vsftpd on
// 127.0.0.1, plain FTP and explicit FTPS, against `curl -T` (with `--ssl-reqd` for FTPS) of
// the same file to the same server. Each pair runs `rounds` times, alternating which side goes
// first; the medians are compared (targets: at most 1.1 plain, 1.2 FTPS).
//
//   bench_ftp_upload [megabytes=1000] [rounds=3]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "ftp/client.h"
#include "ftp_bench_servers.h"

namespace fs = std::filesystem;

// Writes one payload file, then for plain FTP and again for FTPS hands three callbacks to
// time_alternating: our upload, curl's upload and a cleanup. Both uploads check the size that
// arrived and share all_ok, which stays false once any of them fails. Only that flag sets the exit
// status; a missed ratio target is just printed.
int main(int argc, char** argv) {
  // Text that is not a number parses as 0 and is raised to 1, so the payload is never empty.
  const long megabytes = argc > 1 ? std::max(1L, std::atol(argv[1])) : 1000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  quillmar::bench::ScratchDir scratch;
  const fs::path payload = scratch.path() / "payload.bin";
  {
    // The inner scope closes the stream, so the whole file is on disk before its size is compared.
    std::ofstream out(payload, std::ios::binary);
    std::vector<char> block(1 << 20);
    // The product is shifted first, then cut to one byte: i = 1 gives 7919 >> 3 = 989, which keeps
    // 221 (989 - 768).
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7919 >> 3);
    for (long i = 0; i < megabytes; ++i)
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  quillmar::bench::FtpBenchServers servers(scratch.path() / "servers");

  bool all_ok = true;
  for (bool secure : {false, true}) {
    const auto& server = servers.server(secure);
    auto ours = [&] {
      auto conn =
          quillmar::ftp::connect_and_login("127.0.0.1", server.port(), "anonymous",
                                           "bench@example.org", secure, servers.client_options());
      if (!conn) {
        std::fprintf(stderr, "%s\n", conn.error().chain().c_str());
        all_ok = false;
        return;
      }
      auto cwd = quillmar::ftp::change_to_remote_dir(*conn, "/in");
      // A failed directory change becomes the upload's error, so the connection is still closed
      // and one check below reports either failure.
      auto sent = cwd ? quillmar::ftp::store_file(*conn, "ours.bin", payload)
                      : quillmar::Result<uint64_t>(tl::unexpected(cwd.error()));
      quillmar::ftp::close_connection(std::move(*conn));
      if (!sent) std::fprintf(stderr, "%s\n", sent.error().chain().c_str());
      // The size is read only after a successful upload, because this file_size overload throws
      // when the file is missing.
      all_ok &= sent && fs::file_size(server.upload_dir() / "ours.bin") == fs::file_size(payload);
    };
    auto theirs = [&] {
      bool sent = servers.curl_upload(secure, {payload.string()}, "curl");
      all_ok &= sent && fs::file_size(server.upload_dir() / "curl" / "payload.bin") ==
                            fs::file_size(payload);
    };
    auto clear = [&] {
      // With an error code, a file or folder that cannot be removed does not throw and end the
      // run.
      std::error_code ec;
      fs::remove(server.upload_dir() / "ours.bin", ec);
      fs::remove_all(server.upload_dir() / "curl", ec);
    };
    auto t = quillmar::bench::time_alternating(rounds, ours, theirs, clear);
    std::printf(
        "%s upload %ld MB to vsftpd: store_file %.2f s (%.0f MB/s), curl %.2f s (%.0f MB/s), "
        "ratio %.2f (target <= %.2f), medians of %d alternating rounds\n",
        secure ? "ftps" : "ftp", megabytes, t.ours, megabytes / t.ours, t.theirs,
        megabytes / t.theirs, t.ours / t.theirs, secure ? 1.2 : 1.1, rounds);
  }
  if (!all_ok) std::printf("  [an upload failed or arrived with another size]\n");
  return all_ok ? 0 : 1;
}
