// Capture times of many photos: our EXIF reader against ExifTool on the same files, in one run.
//   bench_capture_time [JPEGS [RAWS [RAW_MB]]]     defaults: 10000 2000 20
// Raw files are TIFF-based and RAW_MB long (sparse beyond their header, so they cost no disk).
// Also: a 200-file exiftool_read_json against the same "exiftool -j -G1" command run directly.
// Targets: reader >= 20x faster than "exiftool -fast2 -j -DateTimeOriginal"; <= 64 KiB read per
// raw; exiftool_read_json <= 1.1x of the direct run.

#include "exif/capture_time.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "exif/exiftool_read.h"
#include "exif/exiftool_run.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace quillmar;

namespace {

double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Bytes this process has read through read(2) so far.
long long bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

bool run(const std::string& program, const std::vector<std::string>& args) {
  auto out = platform::run_process(program, args);
  if (!out || !out->success()) {
    std::fprintf(stderr, "%s failed: %s\n", program.c_str(),
                 out ? out->stderr_text.c_str() : out.error().chain().c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int jpegs = argc > 1 ? std::atoi(argv[1]) : 10000;
  int raws = argc > 2 ? std::atoi(argv[2]) : 2000;
  long long raw_bytes = (argc > 3 ? std::atoll(argv[3]) : 20) << 20;
  auto exiftool = platform::find_on_path("exiftool");
  if (!exiftool) {
    std::fprintf(stderr, "exiftool not on PATH\n");
    return 1;
  }
  char tmpl[] = "/tmp/bench_capture_time.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  fs::path dir = tmpl;

  // One template of each kind, then copies.
  auto jpg = dir / "template.jpg", tif = dir / "template.tif";
  if (!run("vips", {"black", jpg.string(), "64", "48", "--bands", "3"}) ||
      !run("vips", {"black", tif.string(), "64", "48", "--bands", "3"}) ||
      !run(exiftool->string(),
           {"-q", "-overwrite_original", "-DateTimeOriginal=2024:05:01 10:00:00",
            "-XMP-dc:Title=Bench", "-XMP-iptcExt:PersonInImage=Ann Lee", "--", jpg.string(),
            tif.string()}))
    return 1;
  std::vector<std::string> files, raw_files, jpeg_files;
  fs::create_directories(dir / "jpg");
  fs::create_directories(dir / "raw");
  for (int i = 0; i < jpegs; ++i) {
    auto p = dir / "jpg" / ("IMG_" + std::to_string(i) + ".jpg");
    fs::copy_file(jpg, p);
    jpeg_files.push_back(p.string());
  }
  for (int i = 0; i < raws; ++i) {
    auto p = dir / "raw" / ("RAW_" + std::to_string(i) + ".dng");
    fs::copy_file(tif, p);
    if (::truncate(p.c_str(), raw_bytes) != 0) return 1;
    raw_files.push_back(p.string());
  }
  files = jpeg_files;
  files.insert(files.end(), raw_files.begin(), raw_files.end());

  // Our reader.
  auto t = Clock::now();
  size_t found = 0;
  for (auto& f : jpeg_files) found += exif::read_exif_capture_time(f).has_value();
  long long before = bytes_read_so_far();
  for (auto& f : raw_files) found += exif::read_exif_capture_time(f).has_value();
  long long raw_read = bytes_read_so_far() - before;
  double ours = since(t);

  // ExifTool on the same files, one process.
  t = Clock::now();
  auto et = exif::run_exiftool(*exiftool, {"-fast2", "-j", "-DateTimeOriginal"}, files);
  double theirs = since(t);
  if (!et || !et->success()) {
    std::fprintf(stderr, "exiftool run failed\n");
    return 1;
  }
  std::printf(
      "capture time: %zu of %zu files dated; reader %.3f s, exiftool -fast2 %.3f s, "
      "%.1fx faster (target >= 20x)\n",
      found, files.size(), ours, theirs, theirs / ours);
  if (raws > 0)
    std::printf("bytes read per %lld MiB raw: %lld (target <= 65536)\n", raw_bytes >> 20,
                raw_read / raws);

  // exiftool_read_json against the same command run directly.
  std::vector<std::string> batch(jpeg_files.begin(),
                                 jpeg_files.begin() + std::min<size_t>(200, jpeg_files.size()));
  std::vector<std::string> tags = {"XMP-iptcExt:PersonInImage", "XMP-dc:Subject", "XMP-dc:Title",
                                   "XMP-photoshop:Headline", "XMP-dc:Description"};
  std::vector<std::string> direct = {"-j", "-charset", "filename=utf8", "-sep", ", ", "-G1"};
  for (auto& tag : tags) direct.push_back("-" + tag);
  double best_read = 1e9, best_direct = 1e9;
  for (int round = 0; round < 3; ++round) {
    t = Clock::now();
    auto read = exif::exiftool_read_json(*exiftool, batch, tags);
    best_read = std::min(best_read, since(t));
    if (!read) return 1;
    t = Clock::now();
    auto plain = exif::run_exiftool(*exiftool, direct, batch);
    best_direct = std::min(best_direct, since(t));
    if (!plain || !plain->success()) return 1;
  }
  std::printf(
      "exiftool_read_json of %zu files: %.3f s, direct exiftool -j -G1 %.3f s, ratio "
      "%.2f (target <= 1.1)\n",
      batch.size(), best_read, best_direct, best_read / best_direct);
  fs::remove_all(dir);
  return 0;
}
