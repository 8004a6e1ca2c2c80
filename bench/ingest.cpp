// Figures for the catalogue ingest, driven by ingest_bench.sh:
//   bench_ingest make-card DIR COUNT WIDTH HEIGHT   camera-like JPEGs, distinct contents
//   bench_ingest hash THREADS LIST                  content hashes of the listed files
//   bench_ingest derive THREADS OUTDIR DIM LIST     preview (DIM, q80) + thumb (512, q80)
//   bench_ingest ingest DATA_DIR ROOT RUNS          full catalog ingest runs on ROOT
// Each prints one line of figures, ending with the process's peak resident memory.

#include "commands/catalog/ingest.h"

#include <sys/resource.h>
#include <vips/vips.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "catalog/content_hash.h"
#include "catalog/task_state.h"
#include "core/app.h"
#include "db/pool.h"
#include "image/make_derivatives.h"
#include "image/vips_runtime.h"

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
    auto result = quillmar::catalog::run_catalog_ingest(app, **pool, root);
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

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "make-card" && argc == 6)
    return make_card(argv[2], std::stoi(argv[3]), std::stoi(argv[4]), std::stoi(argv[5]));
  if (cmd == "hash" && argc == 4) return hash(std::stoul(argv[2]), argv[3]);
  if (cmd == "derive" && argc == 6)
    return derive(std::stoul(argv[2]), argv[3], std::stoul(argv[4]), argv[5]);
  if (cmd == "ingest" && argc == 5) return ingest(argv[2], argv[3], std::stoi(argv[4]));
  std::fprintf(stderr,
               "usage: bench_ingest make-card DIR COUNT W H | hash THREADS LIST | derive THREADS "
               "OUTDIR DIM LIST | ingest DATA_DIR ROOT RUNS\n");
  return 2;
}
