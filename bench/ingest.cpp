// Figures for the catalogue ingest, driven by ingest_bench.sh:
//   bench_ingest make-card DIR COUNT WIDTH HEIGHT   camera-like JPEGs, distinct contents
//   bench_ingest hash THREADS LIST                  content hashes of the listed files
//   bench_ingest derive THREADS OUTDIR DIM LIST     preview (DIM, q80) + thumb (512, q80)
//   bench_ingest ingest DATA_DIR ROOT RUNS          full catalog ingest runs on ROOT
//   bench_ingest metadata DATA_DIR ROOT ROUNDS      the metadata step of first ingests of ROOT
//                                                   against six ExifTool processes side by side
// Each prints one line of figures; the first four end with the process's peak resident memory.

#include "commands/catalog/ingest.h"

#include <sys/resource.h>
#include <vips/vips.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "catalog/content_hash.h"
#include "catalog/ingest_progress.h"
#include "catalog/task_state.h"
#include "core/app.h"
#include "db/pool.h"
#include "exif/exiftool_path.h"
#include "exif/exiftool_pool.h"
#include "image/make_derivatives.h"
#include "image/vips_runtime.h"

using namespace quillmar::commands;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

long peak_rss_kib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

std::vector<std::string> read_list(const char* file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

template <class F>
void parallel_over(size_t count, unsigned threads, F&& fn) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (size_t i; (i = next.fetch_add(1)) < count;) fn(i);
    });
  for (auto& t : pool) t.join();
}

// A photo-like picture: smooth noise in three channels, so the JPEG has a realistic size.
int make_card(const fs::path& dir, int count, int w, int h) {
  quillmar::image::ensure_vips_started();
  fs::create_directories(dir);
  VipsImage* bands[3] = {};
  for (int b = 0; b < 3; ++b) {
    VipsImage *noise = nullptr, *blur = nullptr;
    if (vips_gaussnoise(&noise, w, h, "mean", 128.0, "sigma", 60.0, nullptr) ||
        vips_gaussblur(noise, &blur, 1.2 + b * 0.4, nullptr))
      return std::fprintf(stderr, "%s\n", quillmar::image::take_vips_error().c_str()), 1;
    g_object_unref(noise);
    bands[b] = blur;
  }
  VipsImage *joined = nullptr, *rgb = nullptr;
  if (vips_bandjoin(bands, &joined, 3, nullptr) || vips_cast_uchar(joined, &rgb, nullptr)) return 1;
  vips_image_set_int(rgb, "interpretation", VIPS_INTERPRETATION_sRGB);
  void* buf = nullptr;
  size_t len = 0;
  if (vips_jpegsave_buffer(rgb, &buf, &len, "Q", 92, nullptr)) return 1;
  std::string base(static_cast<char*>(buf), len);
  g_free(buf);
  for (auto* b : bands) g_object_unref(b);
  g_object_unref(joined);
  g_object_unref(rgb);
  // Distinct contents from one encode: a comment segment right after the start marker.
  for (int i = 0; i < count; ++i) {
    std::string note = "card photo " + std::to_string(i);
    std::string com = {char(0xFF), char(0xFE), char(0), char(note.size() + 2)};
    std::ofstream out(dir / ("IMG_" + std::to_string(10000 + i) + ".JPG"), std::ios::binary);
    out << base.substr(0, 2) << com << note << base.substr(2);
  }
  std::printf("card files=%d bytes_each=%zu\n", count, base.size());
  return 0;
}

int hash(unsigned threads, const char* list) {
  auto files = read_list(list);
  std::atomic<uint64_t> bytes{0};
  auto t0 = Clock::now();
  parallel_over(files.size(), threads, [&](size_t i) {
    if (quillmar::catalog::file_content_hash(files[i])) bytes += fs::file_size(files[i]);
  });
  double s = seconds_since(t0);
  std::printf("hash files=%zu seconds=%.3f mib_per_s=%.1f peak_rss_kib=%ld\n", files.size(), s,
              bytes / 1048576.0 / s, peak_rss_kib());
  return 0;
}

int derive(unsigned threads, const fs::path& out, unsigned dim, const char* list) {
  auto files = read_list(list);
  fs::create_directories(out);
  std::atomic<int> failed{0};
  auto t0 = Clock::now();
  parallel_over(files.size(), threads, [&](size_t i) {
    auto stem = fs::path(files[i]).stem().string();
    quillmar::image::DerivativeTarget p{out / (stem + "-p.jpg"), dim, 80};
    quillmar::image::DerivativeTarget t{out / (stem + "-t.jpg"), 512, 80};
    if (!quillmar::image::make_derivatives(files[i], std::nullopt, p, t, std::nullopt)) ++failed;
  });
  double s = seconds_since(t0);
  std::printf("derive files=%zu failed=%d seconds=%.3f files_per_s=%.2f peak_rss_kib=%ld\n",
              files.size(), failed.load(), s, files.size() / s, peak_rss_kib());
  return failed ? 1 : 0;
}

int ingest(const fs::path& data_dir, const std::string& root, int runs) {
  auto pool = quillmar::db::open_database(data_dir / "harrowick-local.db");
  if (!pool) return std::fprintf(stderr, "%s\n", pool.error().chain().c_str()), 1;
  quillmar::AppPaths paths;
  paths.data_dir = data_dir;
  paths.cache_dir = data_dir / "cache";
  quillmar::AppHandle app(paths);
  app.manage(*pool);
  for (int r = 0; r < runs; ++r) {
    quillmar::catalog::CATALOG_CANCEL.store(false);
    auto t0 = Clock::now();
    auto result = quillmar::commands::run_catalog_ingest(app, **pool, root);
    double s = seconds_since(t0);
    if (!result) return std::fprintf(stderr, "%s\n", result.error().chain().c_str()), 1;
    std::printf(
        "ingest run=%d seconds=%.3f groups=%lld new=%lld skipped=%lld derivative_errors=%zu "
        "hash_errors=%zu workers=%u peak_rss_kib=%ld\n",
        r + 1, s, (long long)(*result)["groups"].get<int64_t>(),
        (long long)(*result)["new_assets"].get<int64_t>(),
        (long long)(*result)["skipped_unchanged"].get<int64_t>(),
        (*result)["derivative_errors"].size(), (*result)["hash_errors"].size(),
        quillmar::catalog::catalog_worker_count(), peak_rss_kib());
    std::fflush(stdout);
  }
  return 0;
}

// The metadata step of a first ingest, from its first "metadata" progress event to the first
// event of the step after it. That event comes once the workers have taken their tenth group,
// so the figure includes the first few groups of the next step: it overstates the step a
// little, never understates it. Each round ingests into a fresh database with no ExifTool
// process kept from before, as a first ingest after the program starts.
double metadata_step_seconds(const fs::path& data_dir, const std::string& root) {
  quillmar::exif::close_kept_exiftool_processes();
  auto pool = quillmar::db::open_database(data_dir / "harrowick-local.db");
  if (!pool) std::fprintf(stderr, "%s\n", pool.error().chain().c_str()), std::exit(1);
  quillmar::AppPaths paths;
  paths.data_dir = data_dir;
  paths.cache_dir = data_dir / "cache";
  quillmar::AppHandle app(paths);
  app.manage(*pool);
  std::mutex mutex;
  std::optional<Clock::time_point> start, end;
  app.set_event_sink([&](std::string_view event, const std::string& payload) {
    if (event != quillmar::catalog::kIngestProgressEvent) return;
    auto now = Clock::now();
    auto phase = quillmar::Json::parse(payload).value("phase", "");
    std::lock_guard lock(mutex);
    if (phase == "metadata" && !start) start = now;
    if (phase != "metadata" && phase != "scan" && start && !end) end = now;
  });
  quillmar::catalog::CATALOG_CANCEL.store(false);
  auto result = quillmar::commands::run_catalog_ingest(app, **pool, root);
  if (!result) std::fprintf(stderr, "%s\n", result.error().chain().c_str()), std::exit(1);
  if (!start || !end) std::fprintf(stderr, "the ingest sent no metadata step\n"), std::exit(1);
  return std::chrono::duration<double>(*end - *start).count();
}

// The same reads made directly: the tags the ingest reads, the files split into six parts,
// one ExifTool process per part, all side by side.
double six_exiftools_seconds(const std::vector<std::string>& files) {
  auto exiftool = quillmar::exif::resolve_exiftool_path_in({});
  if (!exiftool) std::fprintf(stderr, "no exiftool\n"), std::exit(1);
  const std::vector<std::string> tags = {"-j",
                                         "-charset",
                                         "filename=utf8",
                                         "-XMP:PersonInImage",
                                         "-XMP:PersonInImageName",
                                         "-IPTC:Keywords",
                                         "-XMP-dc:Subject",
                                         "--"};
  const size_t per = (files.size() + 5) / 6;
  std::atomic<bool> ok{true};
  auto t0 = Clock::now();
  std::vector<std::thread> procs;
  for (size_t from = 0; from < files.size(); from += per)
    procs.emplace_back([&, from] {
      auto args = tags;
      args.insert(args.end(), files.begin() + from,
                  files.begin() + std::min(files.size(), from + per));
      auto run = quillmar::platform::run_process(exiftool->string(), args);
      if (!run || !run->success()) ok = false;
    });
  for (auto& t : procs) t.join();
  double s = seconds_since(t0);
  if (!ok) std::fprintf(stderr, "the direct ExifTool reads failed\n"), std::exit(1);
  return s;
}

int metadata(const fs::path& data_dir, const std::string& root, int rounds) {
  std::vector<std::string> files;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  for (auto& f : files) std::ifstream(f, std::ios::binary).ignore(INT64_MAX);  // page cache
  double ours = 0, anchor = 0;
  for (int r = 0; r < rounds; ++r) {
    const fs::path dir = data_dir / ("round-" + std::to_string(r));
    if (r % 2 == 0) {
      ours += metadata_step_seconds(dir, root);
      anchor += six_exiftools_seconds(files);
    } else {
      anchor += six_exiftools_seconds(files);
      ours += metadata_step_seconds(dir, root);
    }
  }
  quillmar::bench::print_ratio(
      "metadata step of a first ingest (" + std::to_string(files.size()) + " files)",
      1000 * ours / rounds, 1000 * anchor / rounds, "six_exiftools", 1.2);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "make-card" && argc == 6)
    return make_card(argv[2], std::stoi(argv[3]), std::stoi(argv[4]), std::stoi(argv[5]));
  if (cmd == "hash" && argc == 4) return hash(std::stoul(argv[2]), argv[3]);
  if (cmd == "derive" && argc == 6)
    return derive(std::stoul(argv[2]), argv[3], std::stoul(argv[4]), argv[5]);
  if (cmd == "ingest" && argc == 5) return ingest(argv[2], argv[3], std::stoi(argv[4]));
  if (cmd == "metadata" && argc == 5) return metadata(argv[2], argv[3], std::stoi(argv[4]));
  std::fprintf(stderr,
               "usage: bench_ingest make-card DIR COUNT W H | hash THREADS LIST | derive THREADS "
               "OUTDIR DIM LIST | ingest DATA_DIR ROOT RUNS | metadata DATA_DIR ROOT ROUNDS\n");
  return 2;
}
