// Throughput of a whole detection run against the bare analyses it is built on. Over N
// generated 640x480 photos (one face each, 200 by default) with the costed generated models it
// runs, side by side:
//   (a) a bare loop: analyze_photo_file six at a time on the same files, no database;
//   (b) detect_job on a fresh database whose one subject has a reference of those faces.
// Target: throughput (b) >= 0.9 x (a). Also prints the CPU used per core in each and the share
// of (b)'s wall time the writer connection spends running statements.
//
// Then the jersey case: the costed models with the generated jersey pair, which reads nothing,
// so every photo of the job goes to our OCR sidecar. Over M 1600x1200 photos (a face and a
// two-digit number each, 36 by default), side by side:
//   (c) the sidecar alone on the photos one after another (the faster of one OCR thread and
//       a thread per core), divided by six;
//   (d) the face analysis alone, six at a time (no jersey stage);
//   (e) detect_job with the sidecar.
// Target: (e) <= 1.3 x ((c) + (d)), with no sidecar run killed. Prints the ratio and the count
// of killed runs, and for information the sidecar alone six at a time, which shows what six
// in flight can reach on a loaded machine.
//
//   bench_detect_job [photos] [models folder with costed/] [jersey photos] [sidecar]
//   (defaults: 200, generated, 36, <build>/binaries/vantal-vision-ocr/vantal-vision-ocr)

#include "processing/detect/detect_job.h"

#include <fmt/format.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "db/pool.h"
#include "face/cosine.h"
#include "face/local/loader.h"
#include "face/local/pipeline.h"
#include "face/local/vision_ocr.h"
#include "image/image.h"
#include "platform/file_io.h"
#include "platform/process.h"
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

Measured bare_loop(const face::LocalEngine& engine, const std::vector<fs::path>& files,
                   size_t faces_per_photo = 1) {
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
  if (found != files.size() * faces_per_photo)
    die(fmt::format("bare loop found {} faces", found.load()));
  return m;
}

// Total time the writer connection spends running statements, from SQLite's profile trace.
std::atomic<int64_t> g_writer_ns{0};

fs::path build_dir() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
}

void fill(image::RgbPixels& px, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint8_t v) {
  for (uint32_t y = y0; y < y0 + h && y < px.height; ++y)
    for (uint32_t x = x0; x < x0 + w && x < px.width; ++x)
      for (int c = 0; c < 3; ++c) px.data[(size_t(y) * px.width + x) * 3 + c] = v;
}

// One digit in seven block strokes, 60 x 110 pixels.
void draw_digit(image::RgbPixels& px, uint32_t x, uint32_t y, int digit) {
  static constexpr uint8_t kSegments[10] = {0x3f, 0x06, 0x5b, 0x4f, 0x66,
                                            0x6d, 0x7d, 0x07, 0x7f, 0x6f};
  constexpr uint32_t w = 60, h = 110, s = 14;
  const uint8_t m = kSegments[digit];
  if (m & 1) fill(px, x, y, w, s, 0);
  if (m & 2) fill(px, x + w - s, y, s, h / 2, 0);
  if (m & 4) fill(px, x + w - s, y + h / 2, s, h / 2, 0);
  if (m & 8) fill(px, x, y + h - s, w, s, 0);
  if (m & 16) fill(px, x, y + h / 2, s, h / 2, 0);
  if (m & 32) fill(px, x, y, s, h / 2, 0);
  if (m & 64) fill(px, x, y + h / 2 - s / 2, w, s, 0);
}

// A 1600 x 1200 photo over a grey gradient (darker than a face cell everywhere): one 80-px
// face cell, 32 px once letterboxed to 640, and a two-digit number below it.
std::string jersey_photo(size_t i) {
  image::RgbPixels px{1600, 1200, std::vector<uint8_t>(size_t(1600) * 1200 * 3)};
  for (uint32_t y = 0; y < px.height; ++y)
    fill(px, 0, y, px.width, 1, uint8_t(170 - 70 * y / px.height));
  const uint32_t fx = uint32_t(80 * (1 + i % 15)), fy = uint32_t(80 * (1 + (i / 15) % 8));
  fill(px, fx, fy, 80, 80, 255);
  const int number = 10 + int(i * 7 % 89);
  draw_digit(px, fx - 20, fy + 110, number / 10);
  draw_digit(px, fx + 60, fy + 110, number % 10);
  auto img = image::image_from_rgb8(std::move(px));
  if (!img) die(img.error().chain());
  auto jpeg = image::encode_jpeg(*img, 90);
  if (!jpeg) die(jpeg.error().chain());
  return *jpeg;
}

// The sidecar by hand on every photo, one after another, with the given OCR thread limit.
double sidecar_alone(const fs::path& sidecar, const std::vector<fs::path>& files,
                     const std::string& threads) {
  platform::ProcessOptions options;
  options.extra_env = {{face::kOcrThreadLimitVariable, threads}};
  const auto t0 = Clock::now();
  for (const auto& f : files) {
    auto r = platform::run_process(sidecar.string(), {f.string()}, options);
    if (!r || !r->success()) die("sidecar failed on " + f.string());
  }
  return seconds_since(t0);
}

// The sidecar on every photo, six at a time, one OCR thread each: what the job's overlap can
// reach on this machine at its current load.
double sidecar_six_at_a_time(const fs::path& sidecar, const std::vector<fs::path>& files) {
  platform::ProcessOptions options;
  options.extra_env = {{face::kOcrThreadLimitVariable, "1"}};
  std::atomic<size_t> next{0};
  const auto t0 = Clock::now();
  std::vector<std::thread> workers;
  for (size_t i = 0; i < processing::kPhotosInFlight; ++i)
    workers.emplace_back([&] {
      for (size_t k; (k = next++) < files.size();) {
        auto r = platform::run_process(sidecar.string(), {files[k].string()}, options);
        if (!r || !r->success()) die("sidecar failed on " + files[k].string());
      }
    });
  for (auto& w : workers) w.join();
  return seconds_since(t0);
}

// The sidecar runs of the jobs, from their log lines.
struct SidecarRuns {
  std::mutex mutex;
  size_t answered = 0, failed = 0, killed = 0;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void jersey_case(const fs::path& work, const fs::path& given_root, const fs::path& sidecar,
                 const std::shared_ptr<db::DbPool>& pool, size_t count, unsigned cores) {
  // Costed face models beside the generated jersey pair; the sidecar at the program's path.
  const fs::path root = fs::absolute(given_root);  // the links below must not be relative
  const fs::path models = work / "jersey-models";
  fs::create_directories(models);
  for (const char* f : {"scrfd_10g_bnkps.onnx", "adaface_ir101_ft_v5.onnx"})
    fs::create_symlink(root / "costed" / f, models / f);
  for (const char* f : {"jersey_yolo11n.onnx", "jersey_parseq_v6.onnx"})
    fs::create_symlink(root / f, models / f);
  fs::create_symlink(fs::read_symlink(root / "libonnxruntime.so"), models / "libonnxruntime.so");
  const fs::path program = work / "jersey-program";
  const fs::path placed = program / "binaries" / "vantal-vision-ocr" / "vantal-vision-ocr";
  fs::create_directories(placed.parent_path());
  fs::create_symlink(fs::absolute(sidecar), placed);
  ::setenv("QUILLMAR_MODELS_DIR", models.c_str(), 1);
  AppHandle app(AppPaths{work / "data", work / "cache", program, work / "tmp"});
  auto loaded = face::LocalEngine::load(app);
  if (!loaded) die(loaded.error().display());
  std::shared_ptr<face::LocalEngine> engine = *loaded;
  if (!engine->has_jersey_models() || !engine->ocr_sidecar_path())
    die("jersey models or sidecar not loaded");
  app.manage(engine);
  app.manage(pool);

  fs::create_directories(work / "jersey-photos");
  std::vector<fs::path> files;
  for (size_t i = 0; i < count; ++i) {
    const fs::path p = work / "jersey-photos" / fmt::format("j{:04}.jpg", i);
    auto written = platform::write_file_atomically(p, jersey_photo(i));
    if (!written) die(written.error().chain());
    files.push_back(p);
  }
  {
    auto w = pool->writer();
    if (!w->exec(
            "INSERT INTO jobs (id, external_id, name, organization_id) VALUES "
            "(2, 'J2', 'Jerseys', 1);"
            "INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (2, 1, 'a');"))
      die("jersey job insert");
    for (const auto& f : files)
      if (!w->exec_params("INSERT INTO job_photos (job_id, file_path) VALUES (2, ?1)", f.string()))
        die("job_photos insert");
  }

  auto runs = std::make_shared<SidecarRuns>();
  log::init("warn,quillmar_desktop_lib::face::local::jersey_detector=info", "never");
  log::set_sink([runs](log::Level, std::string_view, std::string_view message) {
    std::lock_guard lock(runs->mutex);
    if (message.starts_with("vision_ocr fallback: ")) ++runs->answered;
    if (!message.starts_with("vision_ocr fallback failed")) return;
    ++runs->failed;
    if (message.find("killed after") != std::string_view::npos) ++runs->killed;
  });

  // The faster way to run the sidecar alone, chosen on a warm-up pass over a few photos.
  const std::vector<fs::path> few(files.begin(), files.begin() + std::min<size_t>(6, count));
  const std::string all_threads = std::to_string(cores);
  const std::string threads =
      sidecar_alone(sidecar, few, "1") <= sidecar_alone(sidecar, few, all_threads) ? "1"
                                                                                   : all_threads;
  (void)bare_loop(*engine, few);
  std::vector<double> alone, faces, job, six;
  size_t processed = 0;
  for (int round = 0; round < 3; ++round) {
    // Alternate which side runs first.
    auto run_job = [&] {
      const auto t0 = Clock::now();
      auto summary = processing::detect_job(app, *pool, 2);
      job.push_back(seconds_since(t0));
      if (!summary) die(summary.error().chain());
      processed = summary->processed;
    };
    if (round % 2 == 1) run_job();
    alone.push_back(sidecar_alone(sidecar, files, threads) / double(processing::kPhotosInFlight));
    faces.push_back(bare_loop(*engine, files).wall);
    six.push_back(sidecar_six_at_a_time(sidecar, files));
    if (round % 2 == 0) run_job();
  }
  log::set_sink(nullptr);
  log::init("warn", "never");
  if (processed != count) die(fmt::format("jersey job processed {}", processed));
  std::vector<double> ratios;
  for (size_t r = 0; r < job.size(); ++r) ratios.push_back(job[r] / (alone[r] + faces[r]));
  std::printf("\njersey photos %zu (1600x1200, a face and a number each), sidecar %s\n", count,
              sidecar.c_str());
  std::printf("(c) sidecar alone one after another / 6   median %.2f s  (OCR threads %s)\n",
              median(alone), threads.c_str());
  std::printf("(d) face analysis alone, 6 in flight      median %.2f s\n", median(faces));
  std::printf("    for reference: sidecar alone 6 at a time  median %.2f s\n", median(six));
  std::printf("(e) detect_job with the sidecar           median %.2f s\n", median(job));
  std::printf("sidecar runs in the jobs                  %zu answered, %zu failed (%zu killed)\n",
              runs->answered, runs->failed, runs->killed);
  std::printf("(e) / ((c) + (d)) per round               %.3f %.3f %.3f\n", ratios[0], ratios[1],
              ratios[2]);
  std::printf("(e) / ((c) + (d))                         median %.3f  (target <= 1.30)\n",
              median(ratios));
  // Where the machine cannot give six cores, (c) is out of reach for any program; this one
  // compares the job with its parts run six at a time under the same load.
  std::printf("(e) / (sidecar 6 at a time + (d))         median %.3f  (information)\n",
              median(job) / (median(six) + median(faces)));
  if (runs->answered + runs->failed != 3 * count) die("not every photo went to the sidecar");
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
    auto made = platform::run_process(
        std::string(QUILLMAR_SOURCE_DIR) + "/scripts/make-test-models", {root.string()});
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
    w->add_statement_time_to(&g_writer_ns);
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

  const size_t jersey_count = argc >= 4 ? size_t(std::stoul(argv[3])) : 36;
  const fs::path sidecar =
      argc >= 5 ? fs::path(argv[4])
                : build_dir() / "binaries" / "vantal-vision-ocr" / "vantal-vision-ocr";
  if (jersey_count > 0) {
    if (!fs::exists(sidecar)) die("sidecar not found at " + sidecar.string());
    jersey_case(work, root, sidecar, pool, jersey_count, cores);
  }
  pool.reset();
  engine.reset();
  fs::remove_all(work);
  return 0;
}
