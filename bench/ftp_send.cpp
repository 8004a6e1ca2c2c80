// The send job to Debian's vsftpd on 127.0.0.1, plain FTP and explicit FTPS (with the
// server's require_ssl_reuse), each against the usual tools on the same server and files:
//   byte copy: run_send of raw-like files without a limit, against `curl -T "{a,b,…}"` over
//     one connection (`--ssl-reqd` for FTPS); target at most 1.1 times plain, 1.2 FTPS;
//   re-encode: run_send of JPEGs with a 2048 long edge at quality 85, against `vipsthumbnail
//     -s 2048 -o %s.jpg[Q=85]` plus that curl upload of its results (curl held to TLS 1.2 for
//     FTPS, see below); target 1.3 plain, 1.2 FTPS.
// Each pair runs `rounds` times, alternating which side goes first; medians are compared.
// Prints the times, the ratios and the peak memory of this process.
//
//   bench_ftp_send [files=50] [copy_mb=20] [rounds=2] [width=6000] [height=4000]

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "ftp/send_job.h"
#include "ftp_bench_servers.h"
#include "image/image.h"
#include "platform/file_io.h"

namespace fs = std::filesystem;

namespace {

// A photo-like JPEG: smooth gradients with fine noise, so the codec has real work.
bool write_photo(const fs::path& path, uint32_t w, uint32_t h) {
  quillmar::image::RgbPixels px{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
  uint32_t seed = 12345;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      seed = seed * 1103515245 + 12345;
      uint8_t noise = static_cast<uint8_t>((seed >> 16) & 15);
      uint8_t* p = &px.data[(size_t(y) * w + x) * 3];
      p[0] = static_cast<uint8_t>(x * 255 / w + noise);
      p[1] = static_cast<uint8_t>(y * 255 / h + noise);
      p[2] = static_cast<uint8_t>((x + y) * 127 / (w + h) + noise);
    }
  auto img = quillmar::image::image_from_rgb8(std::move(px));
  if (!img) return false;
  auto jpeg = quillmar::image::encode_jpeg(*img, 92);
  return jpeg && quillmar::platform::write_file_atomically(path, *jpeg).has_value();
}

// Bytes that do not compress, as a raw file's would.
bool write_raw(const fs::path& path, size_t megabytes) {
  std::string block(1 << 20, '\0');
  uint32_t seed = 99;
  for (char& c : block) {
    seed = seed * 1664525 + 1013904223;
    c = static_cast<char>(seed >> 24);
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = true;
  for (size_t i = 0; i < megabytes && ok; ++i)
    ok = std::fwrite(block.data(), 1, block.size(), f) == block.size();
  return std::fclose(f) == 0 && ok;
}

std::vector<std::string> copies(const fs::path& first, const fs::path& dir, int count,
                                const std::string& ext) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    fs::path p = dir / ("p" + std::to_string(i) + ext);
    if (i > 0) fs::copy_file(first, p);
    paths.push_back(p.string());
  }
  return paths;
}

size_t files_in(const fs::path& dir) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const size_t copy_mb = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2;
  const uint32_t width = argc > 4 ? std::atoi(argv[4]) : 6000;
  const uint32_t height = argc > 5 ? std::atoi(argv[5]) : 4000;
  quillmar::bench::ScratchDir scratch;
  const fs::path dir = scratch.path(), photos = dir / "photos", raws = dir / "raws",
                 thumbs = dir / "thumbs";
  for (const auto& d : {photos, raws, thumbs}) fs::create_directories(d);
  if (!write_photo(photos / "p0.jpg", width, height) || !write_raw(raws / "p0.CR2", copy_mb)) {
    std::fprintf(stderr, "could not write the source files\n");
    return 1;
  }
  const auto jpegs = copies(photos / "p0.jpg", photos, count, ".jpg");
  const auto raw_files = copies(raws / "p0.CR2", raws, count, ".CR2");
  std::vector<std::string> thumb_files;
  for (int i = 0; i < count; ++i)
    thumb_files.push_back((thumbs / ("p" + std::to_string(i) + ".jpg")).string());
  quillmar::bench::FtpBenchServers servers(dir / "servers");

  bool all_ok = true;
  std::string report;
  auto run_case = [&](bool secure, bool reencode, double target) {
    const auto& server = servers.server(secure);
    const auto& paths = reencode ? jpegs : raw_files;
    quillmar::ftp::SendSettings s;
    s.host = "127.0.0.1";
    s.port = server.port();
    s.username = "anonymous";
    s.password = "bench@example.org";
    s.secure = secure;
    s.remote_path = "/in/ours";
    s.max_long_edge = reencode ? 2048 : 0;
    s.jpeg_quality = 85;
    s.client_options = servers.client_options();
    auto ours = [&] {
      auto r = quillmar::ftp::run_send(s, {}, paths);
      if (!r || r->status != "success") {
        std::fprintf(stderr, "run_send: %s\n",
                     r ? (r->outcomes.empty() ? r->status.c_str()
                                              : r->outcomes.front().error.value_or("").c_str())
                       : r.error().chain().c_str());
        all_ok = false;
      } else if (files_in(server.upload_dir() / "ours") != paths.size()) {
        all_ok = false;
      }
    };
    auto theirs = [&] {
      if (reencode) {
        std::string vips = "vipsthumbnail -s 2048 -o '" + thumbs.string() + "/%s.jpg[Q=85]'";
        for (const auto& p : paths) vips += " '" + p + "'";
        all_ok &= std::system(vips.c_str()) == 0;
      }
      // At TLS 1.3 curl often misses the ticket of a short data connection and vsftpd then
      // refuses the next one (522), so for the small re-encoded files it is held to TLS 1.2.
      bool sent = servers.curl_upload(secure, reencode ? thumb_files : paths, "curl", reencode);
      if (!sent || files_in(server.upload_dir() / "curl") != paths.size()) {
        std::fprintf(stderr, "the curl upload failed\n");
        all_ok = false;
      }
    };
    auto clear = [&] {
      std::error_code ec;
      fs::remove_all(server.upload_dir() / "ours", ec);
      fs::remove_all(server.upload_dir() / "curl", ec);
      for (const auto& t : thumb_files) fs::remove(t, ec);
    };
    auto t = quillmar::bench::time_alternating(rounds, ours, theirs, clear);
    char line[256];
    std::snprintf(line, sizeof line,
                  "  %-5s %-10s run_send %6.2f s, %-32s %6.2f s, ratio %.2f (target <= %.2f)\n",
                  secure ? "FTPS" : "FTP", reencode ? "re-encode" : "byte copy", t.ours,
                  !reencode ? "curl -T"
                  : secure  ? "vipsthumbnail + curl -T (1.2)"
                            : "vipsthumbnail + curl -T",
                  t.theirs, t.ours / t.theirs, target);
    report += line;
  };
  run_case(false, false, 1.10);
  run_case(false, true, 1.30);
  run_case(true, false, 1.20);
  run_case(true, true, 1.20);

  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "ftp send to vsftpd, %d files each: byte copies of %zu MB, re-encodes of %ux%u JPEGs; "
      "medians of %d alternating rounds\n%s  peak memory: %.0f MB%s\n",
      count, copy_mb, width, height, rounds, report.c_str(), usage.ru_maxrss / 1024.0,
      all_ok ? "" : "\n  [a send or a tool failed]");
  return all_ok ? 0 : 1;
}
