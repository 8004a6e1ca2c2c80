// The send job to a local FTP server (pyftpdlib, plain FTP), in one run against the usual
// tools on the same files:
//   re-encode: run_send with a 2048 long edge at quality 85, against `vipsthumbnail -s 2048
//     -o %s.jpg[Q=85]` plus `curl -T` of its results (target: at most 1.3 times that pair);
//   byte copy: run_send without a limit, against `curl -T` of the originals (target: 1.1).
// Prints the times, the ratios and the peak memory of this process.
//
//   bench_ftp_send [files=50] [width=6000] [height=4000]

#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ftp/send_job.h"
#include "image/image.h"
#include "platform/file_io.h"
#include "pyftpd_child.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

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

std::string quoted_list(const std::vector<std::string>& files) {
  std::string out = "{";
  for (size_t i = 0; i < files.size(); ++i) out += (i ? "," : "") + files[i];
  return "'" + out + "}'";
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const uint32_t width = argc > 2 ? std::atoi(argv[2]) : 6000;
  const uint32_t height = argc > 3 ? std::atoi(argv[3]) : 4000;
  std::string tmpl = (fs::temp_directory_path() / "quillmar-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl, root = dir / "root", src = dir / "src", thumbs = dir / "thumbs";
  for (const auto& d : {root, src, thumbs}) fs::create_directories(d);

  std::vector<std::string> paths;
  if (!write_photo(src / "p0.jpg", width, height)) {
    std::fprintf(stderr, "could not write the source JPEG\n");
    return 1;
  }
  for (int i = 0; i < count; ++i) {
    fs::path p = src / ("p" + std::to_string(i) + ".jpg");
    if (i > 0) fs::copy_file(src / "p0.jpg", p);
    paths.push_back(p.string());
  }
  int port = 0;
  pid_t server = quillmar::bench::start_pyftpd(root, "bench", "bench pw", port);
  if (server < 0) {
    std::fprintf(stderr, "the FTP server did not start\n");
    return 1;
  }
  const std::string url = "ftp://bench:bench%20pw@127.0.0.1:" + std::to_string(port);

  quillmar::ftp::SendSettings s;
  s.host = "127.0.0.1";
  s.port = port;
  s.username = "bench";
  s.password = "bench pw";
  s.remote_path = "/ours";
  s.max_long_edge = 2048;
  s.jpeg_quality = 85;
  auto start = Clock::now();
  auto resized = quillmar::ftp::run_send(s, {}, paths);
  const double ours_resize = seconds_since(start);
  s.remote_path = "/ours_copy";
  s.max_long_edge = 0;
  start = Clock::now();
  auto copied = quillmar::ftp::run_send(s, {}, paths);
  const double ours_copy = seconds_since(start);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);

  std::vector<std::string> thumb_files;
  for (int i = 0; i < count; ++i)
    thumb_files.push_back((thumbs / ("p" + std::to_string(i) + ".jpg")).string());
  std::string vips = "vipsthumbnail -s 2048 -o '" + thumbs.string() + "/%s.jpg[Q=85]'";
  for (const auto& p : paths) vips += " '" + p + "'";
  start = Clock::now();
  int rc = std::system(vips.c_str());
  rc |= std::system(
      ("curl -sS --ftp-create-dirs -T " + quoted_list(thumb_files) + " " + url + "/vips/").c_str());
  const double tools_resize = seconds_since(start);
  start = Clock::now();
  rc |= std::system(
      ("curl -sS --ftp-create-dirs -T " + quoted_list(paths) + " " + url + "/curl_copy/").c_str());
  const double tools_copy = seconds_since(start);

  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  const bool all_ok =
      resized && resized->status == "success" && copied && copied->status == "success" && rc == 0;
  fs::remove_all(dir);
  std::printf(
      "ftp send %d x %ux%u JPEGs\n"
      "  re-encode to 2048: run_send %.2f s, vipsthumbnail + curl -T %.2f s, ratio %.2f (target <= "
      "1.30)\n"
      "  byte copy:         run_send %.2f s, curl -T %.2f s, ratio %.2f (target <= 1.10)\n"
      "  peak memory of run_send: %.0f MB%s\n",
      count, width, height, ours_resize, tools_resize, ours_resize / tools_resize, ours_copy,
      tools_copy, ours_copy / tools_copy, usage.ru_maxrss / 1024.0,
      all_ok ? "" : "\n  [a send or a tool failed]");
  return all_ok ? 0 : 1;
}
