// Throughput of a whole detection run against the bare analyses it is built on. Over N
// generated 640x480 photos (one face each, 200 by default) with the costed generated models it
// runs, side by side:
//   (a) a bare loop: analyze_photo_file six at a time on the same files, no database;
//   (b) detect_job on a fresh database whose one subject has a reference of those faces.
// Target: throughput (b) >= 0.9 x (a). Also prints the CPU used per core in each and the share
// of (b)'s wall time the writer connection spends running statements.
//
//   bench_detect_job [photos] [models folder with costed/]   (default: 200, generated)

#include "processing/detect/detect_job.h"

#include <fmt/format.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/process.h"
#include "db/pool.h"
#include "face/cosine.h"
#include "face/local/loader.h"
#include "face/local/pipeline.h"
#include "image/image.h"
#include "platform/file_io.h"
#include "processing/detect/photo_tasks.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace quillmar;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_detect_job: %s\n", what.c_str());
  std::exit(1);
}

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A dark 640 x 480 photo with one bright face cell on the 32-pixel grid.
std::string face_photo(uint32_t x0, uint32_t y0) {
  image::RgbPixels px{640, 480, std::vector<uint8_t>(640 * 480 * 3, 20)};
  for (uint32_t y = y0; y < y0 + 32; ++y)
    for (uint32_t x = x0; x < x0 + 32; ++x)
      for (int c = 0; c < 3; ++c) px.data[(size_t(y) * 640 + x) * 3 + c] = 255;
  auto img = image::image_from_rgb8(std::move(px));
  if (!img) die(img.error().chain());
  auto jpeg = image::encode_jpeg(*img, 90);
  if (!jpeg) die(jpeg.error().chain());
  return *jpeg;
}

struct Measured {
  double wall = 0, cpu = 0;
};

Measured bare_loop(const face::LocalEngine& engine, const std::vector<fs::path>& files) {
  std::atomic<size_t> next{0};
  std::atomic<size_t> found{0};
  const double cpu0 = cpu_seconds();
  const auto t0 = Clock::now();
  std::vector<std::thread> workers;
  for (size_t i = 0; i < processing::kPhotosInFlight; ++i)
    workers.emplace_back([&] {
      for (size_t k; (k = next++) < files.size();) {
        auto r = face::analyze_photo_file(engine, files[k], true);
        if (r) found += r->face_count;
      }
    });
  for (auto& w : workers) w.join();
  Measured m{seconds_since(t0), cpu_seconds() - cpu0};
  if (found != files.size()) die(fmt::format("bare loop found {} faces", found.load()));
  return m;
}

// Total time the writer connection spends running statements, from SQLite's profile trace.
std::atomic<int64_t> g_writer_ns{0};
int on_profile(unsigned, void*, void*, void* ns) {
  g_writer_ns += int64_t(*static_cast<sqlite3_int64*>(ns));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t count = argc >= 2 ? size_t(std::stoul(argv[1])) : 200;
  char pattern[] = "/tmp/bench-detect-job-XXXXXX";
  if (!::mkdtemp(pattern)) die("mkdtemp");
  const fs::path work = pattern;
  fs::path root;
  if (argc >= 3) {
    root = argv[2];
  } else {
    root = work / "models";
    auto made = run_process(std::string(QUILLMAR_SOURCE_DIR) + "/scripts/make-test-models",
                            {root.string()});
    if (!made || !made->success()) die("make-test-models failed");
  }
  const fs::path models = root / "costed";
  std::error_code ec;
  fs::create_symlink(fs::read_symlink(root / "libonnxruntime.so"), models / "libonnxruntime.so",
                     ec);
  ::setenv("QUILLMAR_MODELS_DIR", models.c_str(), 1);
  ::setenv("QUILLMAR_LOG", "warn", 0);

  AppPaths paths{work / "data", work / "cache", work / "program", work / "tmp"};
  AppHandle app(paths);
  auto loaded = face::LocalEngine::load(app);
  if (!loaded) die(loaded.error().display());
  std::shared_ptr<face::LocalEngine> engine = *loaded;
  app.manage(engine);

  fs::create_directories(work / "photos");
  std::vector<fs::path> files;
  for (size_t i = 0; i < count; ++i) {
    const fs::path p = work / "photos" / fmt::format("p{:04}.jpg", i);
    auto written = platform::write_file_atomically(
        p, face_photo(uint32_t(32 * (1 + i % 17)), uint32_t(32 * (1 + (i / 17) % 12))));
    if (!written) die(written.error().chain());
    files.push_back(p);
  }

  auto pool_result = db::open_database(work / "data" / "harrowick-local.db");
  if (!pool_result) die(pool_result.error().chain());
  std::shared_ptr<db::DbPool> pool = *pool_result;
  app.manage(pool);
  {
    auto ref = face::analyze_photo_file(*engine, files[0], true);
    if (!ref || ref->face_count != 1) die("reference photo has no face");
    auto blob = face::encode_embedding_blob(ref->faces[0].embedding);
    if (!blob) die(blob.error().chain());
    auto w = pool->writer();
    auto ok = w->exec(
        "INSERT INTO organizations (id, name) VALUES (1, 'O');"
        "INSERT INTO subjects (id, external_id, display_name, organization_id) VALUES "
        "(1, 'a', 'Ann', 1);"
        "INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'J', 'Day', 1);"
        "INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (1, 1, 'a');");
    if (!ok) die(ok.error().chain());
    auto ref_row = w->exec_params(
        "INSERT INTO face_embeddings (subject_id, embedding, source_image_path, model_version) "
        "VALUES (1, ?1, ?2, ?3)",
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(blob->data()), blob->size()),
        files[0].string(), engine->model_version());
    if (!ref_row) die(ref_row.error().chain());
    for (const auto& f : files)
      if (!w->exec_params("INSERT INTO job_photos (job_id, file_path) VALUES (1, ?1)", f.string()))
        die("job_photos insert");
    ::sqlite3_trace_v2(w->raw(), SQLITE_TRACE_PROFILE, on_profile, nullptr);
  }

  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // Warm-up of both paths, then (a) and (b) alternately, three rounds each.
  (void)bare_loop(*engine, {files.begin(), files.begin() + std::min<size_t>(12, count)});
  std::vector<double> bare_rate, job_rate;
  Measured last_bare, last_job;
  double writer_share = 0;
  for (int round = 0; round < 3; ++round) {
    last_bare = bare_loop(*engine, files);
    bare_rate.push_back(double(count) / last_bare.wall);

    g_writer_ns = 0;
    const double cpu0 = cpu_seconds();
    const auto t0 = Clock::now();
    auto summary = processing::detect_job(app, *pool, 1);
    last_job = Measured{seconds_since(t0), cpu_seconds() - cpu0};
    if (!summary) die(summary.error().chain());
    if (summary->processed != count) die(fmt::format("job processed {}", summary->processed));
    job_rate.push_back(double(count) / last_job.wall);
    writer_share = double(g_writer_ns.load()) / 1e9 / last_job.wall;
  }
  std::sort(bare_rate.begin(), bare_rate.end());
  std::sort(job_rate.begin(), job_rate.end());
  const double a = bare_rate[1], b = job_rate[1];
  std::printf("photos %zu (640x480, one face each), costed models, %u cores\n", count, cores);
  std::printf("(a) bare analyze_photo_file, 6 in flight  median %.1f photos/s  cpu/core %.0f%%\n",
              a, 100.0 * last_bare.cpu / (last_bare.wall * cores));
  std::printf("(b) detect_job                            median %.1f photos/s  cpu/core %.0f%%\n",
              b, 100.0 * last_job.cpu / (last_job.wall * cores));
  std::printf("writer statements, share of (b) wall      %.1f%%\n", 100.0 * writer_share);
  std::printf("(b) / (a)                                 %.3f  (target >= 0.90)\n", b / a);
  pool.reset();
  engine.reset();
  fs::remove_all(work);
  return 0;
}
