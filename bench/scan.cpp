// Job scans and the photo listing on a generated tree of N photo files (copies of one JPEG
// with a capture time, 100 per folder), against the system's tools in the same run:
// - phase 1 of processing_scan_folder (walk + fingerprints) vs `find -type f -exec head -c
//   65536 {} +`; phase 2 inserts per 1,000 rows; a re-scan with every file present;
// - browse_list_photos recursive vs `find -printf '%s %T@\n'` plus our capture-time reads.
//
//   bench_scan [files=10000] [dir=$TMPDIR]

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "commands/browse/job_scan.h"
#include "db/pool.h"
#include "exif/capture_time.h"
#include "platform/file_walk.h"
#include "platform/process.h"
#include "processing/photo_files.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace quillmar;
using namespace quillmar::commands;

double millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Counts both a program that could not be started and one that exited with a failure as false.
// Arguments go as a list, so a caller gives each one separately.
bool run(const std::string& program, const std::vector<std::string>& args) {
  auto out = platform::run_process(program, args);
  if (!out || !out->success()) {
    std::fprintf(stderr, "%s failed\n", program.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
  // mkdtemp replaces the six X's in this string itself, so the paths below are built only after it
  // has succeeded.
  std::string tmpl = (base / "bench-scan-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path work = tmpl;
  const fs::path tree = work / "tree";
  fs::create_directories(tree);
  const fs::path model = work / "model.jpg";
  // Each step reads what the one before it wrote, and || stops at the first failure. The noise is
  // cast to 8-bit samples for the JPEG, then exiftool adds the capture time that the listing is
  // checked by at the end.
  if (!run("vips", {"gaussnoise", (work / "n.v").string(), "200", "150"}) ||
      !run("vips", {"cast", (work / "n.v").string(), model.string() + "[Q=95]", "uchar"}) ||
      !run("exiftool", {"-q", "-overwrite_original", "-DateTimeOriginal=2024:05:06 07:08:09", "--",
                        model.string()}))
    return 1;
  // Integer division picks the folder: file 250 becomes d002/IMG_00250.jpg. Creating a folder that
  // already exists does nothing, so this is repeated for each file.
  for (int i = 0; i < files; ++i) {
    fs::path folder = tree / fmt::format("d{:03}", i / 100);
    fs::create_directories(folder);
    fs::copy_file(model, folder / fmt::format("IMG_{:05}.jpg", i));
  }
  std::printf("%d files of %ju bytes\n", files, static_cast<uintmax_t>(fs::file_size(model)));

  auto pool = db::open_database(work / "bench.db");
  if (!pool) {
    std::fprintf(stderr, "open: %s\n", pool.error().chain().c_str());
    return 1;
  }
  (void)(*pool)->writer()->exec(
      "INSERT INTO organizations (id, name) VALUES (1, 'o'); INSERT INTO jobs (id, external_id, "
      "name, organization_id) VALUES (1, 'j', 'j', 1)");

  auto t = Clock::now();
  size_t hashed = 0;
  // Walking and fingerprinting are timed alone here, without the database, so that this time can
  // be taken off the whole scan's below.
  platform::walk_regular_files(tree.string(), 0, [&](const std::string& p) {
    if (processing::job_photo_fingerprint(p)) ++hashed;
  });
  double phase1 = millis(Clock::now() - t);
  t = Clock::now();
  // The closing + hands many paths to one head process, so the anchor measures reading rather than
  // starting a process per file.
  run("find", {tree.string(), "-type", "f", "-exec", "head", "-c", "65536", "{}", "+"});
  double anchor1 = millis(Clock::now() - t);
  std::printf(
      "phase 1 (walk + fingerprint)  ours=%8.1f ms  anchor=%8.1f ms  ratio=%5.2f (target <= 1.5)\n",
      phase1, anchor1, phase1 / anchor1);

  t = Clock::now();
  auto first = commands::scan_folder_into_job(**pool, 1, tree.string(), true);
  double whole = millis(Clock::now() - t);
  // The job starts empty, so anything but one insert per generated file would make the figures
  // below meaningless.
  if (!first || first->inserted != files) return 1;
  // The inserts' cost is an estimate, what is left after phase 1: with 10,000 files, 900 ms whole
  // and 400 ms for phase 1 give 500 * 1000 / 10000 = 50 ms.
  std::printf("scan into an empty job        %8.1f ms; phase 2 about %.1f ms per 1,000 inserts\n",
              whole, (whole - phase1) * 1000.0 / files);
  t = Clock::now();
  auto again = commands::scan_folder_into_job(**pool, 1, tree.string(), true);
  double rescan = millis(Clock::now() - t);
  std::printf("re-scan, all present          %8.1f ms (target <= 1000 ms)\n", rescan);

  t = Clock::now();
  auto listed = processing::scan_photo_files(tree.string(), true);
  double list = millis(Clock::now() - t);
  t = Clock::now();
  // The doubled backslash passes \n on as two characters, which find itself turns into a line
  // break.
  run("find", {tree.string(), "-type", "f", "-printf", "%s %T@\\n"});
  size_t with_time = 0;
  // This walk is inside the anchor's time, because find alone reads no capture times.
  platform::walk_regular_files(tree.string(), 0, [&](const std::string& p) {
    if (exif::read_exif_capture_time(p)) ++with_time;
  });
  double anchor2 = millis(Clock::now() - t);
  std::printf(
      "browse_list_photos recursive  ours=%8.1f ms  anchor=%8.1f ms  ratio=%5.2f (target <= 1.2)\n",
      list, anchor2, list / anchor2);
  fs::remove_all(work);
  // The exit status tells whether each file was listed and gave a capture time; a missed time
  // target does not change it.
  return listed.size() == static_cast<size_t>(files) && with_time == listed.size() ? 0 : 1;
}
