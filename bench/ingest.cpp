// Figures for the catalogue ingest, driven by ingest_bench.sh:
//   bench_ingest make-card DIR COUNT WIDTH HEIGHT   camera-like JPEGs, distinct contents
//   bench_ingest make-photo FILE INDEX WIDTH HEIGHT one phone-like JPEG, distinct by INDEX
//   bench_ingest hash THREADS LIST                  content hashes of the listed files
//   bench_ingest derive THREADS OUTDIR DIM LIST     preview (DIM, q80) + thumb (512, q80)
//   bench_ingest ingest DATA_DIR ROOT RUNS          full catalog ingest runs on ROOT
//   bench_ingest metadata DATA_DIR ROOT ROUNDS      the metadata step of first ingests of ROOT
//                                                   against six ExifTool processes side by side
//   bench_ingest large WORK SHAPE ASSETS SHOOT RUNS one new photo and a shoot of SHOOT new
//                                                   photos into a catalogue of ASSETS rows of
//                                                   SHAPE (library or shoots) beside the same
//                                                   runs on an empty catalogue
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
#include <random>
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
#include "ingest_catalogue.h"
#include "kept_sqlite.h"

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
int make_card(const fs::path& dir, int count, int w, int h, const std::string& tag = "card") {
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
    std::string note = tag + " photo " + std::to_string(i);
    std::string com = {char(0xFF), char(0xFE), char(0), char(note.size() + 2)};
    std::ofstream out(dir / ("IMG_" + std::to_string(10000 + i) + ".JPG"), std::ios::binary);
    out << base.substr(0, 2) << com << note << base.substr(2);
  }
  if (tag == "card") std::printf("card files=%d bytes_each=%zu\n", count, base.size());
  return 0;
}

// A phone-like photo, its content set by `index`: smooth colour fields, texture at a middle
// scale, fine grain and a few flat shapes, saved at q90 with 4:2:0 chroma and an EXIF
// Orientation (every third one turned, as a portrait shot is). One photo per process: libvips
// runs single-threaded here, so nothing of this touches the code lock's rules.
int make_photo(const fs::path& file, int index, int w, int h) {
  quillmar::image::ensure_vips_started();
  std::vector<VipsImage*> held;
  auto keep = [&](VipsImage* vi) {
    held.push_back(vi);
    return vi;
  };
  auto noise = [&](int nw, int nh, int bands, double sigma, double mean, int seed) {
    std::vector<VipsImage*> parts(bands);
    for (int b = 0; b < bands; ++b)
      if (vips_gaussnoise(&parts[b], nw, nh, "sigma", sigma, "mean", mean, "seed",
                          index * 16 + seed * 4 + b, nullptr))
        return static_cast<VipsImage*>(nullptr);
    VipsImage* out = nullptr;
    int rc = bands == 1 ? (out = parts[0], 0) : vips_bandjoin(parts.data(), &out, bands, nullptr);
    if (bands > 1)
      for (auto* p : parts) g_object_unref(p);
    return rc ? nullptr : keep(out);
  };
  auto upto = [&](VipsImage* in) -> VipsImage* {
    VipsImage* out = nullptr;
    if (!in || vips_resize(in, &out, double(w) / in->Xsize, "vscale", double(h) / in->Ysize,
                           "kernel", VIPS_KERNEL_CUBIC, nullptr))
      return nullptr;
    keep(out);
    VipsImage* cut = nullptr;
    if (vips_crop(out, &cut, 0, 0, std::min(w, out->Xsize), std::min(h, out->Ysize), nullptr))
      return nullptr;
    return keep(cut);
  };
  // Light and shade over the frame, a gentler wash of colour, then texture and grain in the
  // light alone, as a camera's detail mostly is.
  VipsImage* light = upto(noise(w / 300 + 2, h / 300 + 2, 1, 50, 128, 0));
  VipsImage* colour = upto(noise(w / 600 + 2, h / 600 + 2, 3, 22, 0, 1));
  VipsImage* texture = upto(noise(w / 4 + 1, h / 4 + 1, 1, 14, 0, 2));
  VipsImage* grain = noise(w, h, 1, 3, 0, 3);
  VipsImage *a = nullptr, *b = nullptr, *c = nullptr, *u8 = nullptr;
  if (!light || !colour || !texture || !grain || vips_add(colour, light, &a, nullptr) ||
      vips_add(keep(a), texture, &b, nullptr) || vips_add(keep(b), grain, &c, nullptr) ||
      vips_cast_uchar(keep(c), &u8, nullptr))
    return std::fprintf(stderr, "%s\n", quillmar::image::take_vips_error().c_str()), 1;
  keep(u8);
  VipsImage* photo = vips_image_copy_memory(u8);
  if (!photo) return std::fprintf(stderr, "%s\n", quillmar::image::take_vips_error().c_str()), 1;
  keep(photo);
  std::mt19937 rng(index);
  for (int k = 0; k < 6; ++k) {
    double ink[3] = {double(rng() % 256), double(rng() % 256), double(rng() % 256)};
    int x = rng() % w, y = rng() % h, r = w / 40 + rng() % (w / 10);
    if (k % 2 ? vips_draw_circle(photo, ink, 3, x, y, r, "fill", TRUE, nullptr)
              : vips_draw_rect(photo, ink, 3, x, y, r * 2, r, "fill", TRUE, nullptr))
      return 1;
  }
  vips_image_set_int(photo, "interpretation", VIPS_INTERPRETATION_sRGB);
  vips_image_set_int(photo, VIPS_META_ORIENTATION, index % 3 == 2 ? 6 : 1);
  int rc = vips_jpegsave(photo, file.c_str(), "Q", 90, "subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON,
                         nullptr);
  for (auto it = held.rbegin(); it != held.rend(); ++it) g_object_unref(*it);
  if (rc) return std::fprintf(stderr, "%s\n", quillmar::image::take_vips_error().c_str()), 1;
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

// One data folder with its database and application, as the program has them.
struct BenchCatalogue {
  explicit BenchCatalogue(const fs::path& dir) {
    auto opened = quillmar::db::open_database(dir / "harrowick-local.db");
    if (!opened) std::fprintf(stderr, "%s\n", opened.error().chain().c_str()), std::exit(1);
    pool = *opened;
    quillmar::AppPaths paths;
    paths.data_dir = dir;
    paths.cache_dir = dir / "cache";
    app.emplace(paths);
    app->manage(pool);
  }
  // One whole run; answers its seconds and checks that every photo was new.
  double ingest(const fs::path& root, int64_t expect_new) {
    quillmar::catalog::CATALOG_CANCEL.store(false);
    auto t0 = Clock::now();
    auto result = quillmar::commands::run_catalog_ingest(*app, *pool, root.string());
    double s = seconds_since(t0);
    if (!result) std::fprintf(stderr, "%s\n", result.error().chain().c_str()), std::exit(1);
    if ((*result)["new_assets"].get<int64_t>() != expect_new)
      std::fprintf(stderr, "%s: %s\n", root.c_str(), result->dump().c_str()), std::exit(1);
    return s;
  }
  std::shared_ptr<quillmar::db::DbPool> pool;
  std::optional<quillmar::AppHandle> app;
};

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The whole-catalogue statements a run made before, timed in the sqlite3 shell on the file.
void print_plain_statements(const fs::path& db_file) {
  quillmar::bench::KeptSqlite shell(db_file);
  const std::pair<const char*, std::string> statements[] = {
      {"known instances of the whole volume (counted, not printed)",
       "SELECT COUNT(*) FROM (SELECT i.rel_path, i.bytes FROM cat_file_instances i WHERE "
       "i.volume_id = 1 AND EXISTS "
       "(SELECT 1 FROM cat_derivatives d WHERE d.asset_id = i.asset_id AND d.kind = 'thumb') AND "
       "EXISTS (SELECT 1 FROM cat_derivatives d WHERE d.asset_id = i.asset_id AND d.kind = "
       "'preview'))"},
      {"junk names, every file name read",
       "SELECT COUNT(*) FROM cat_file_instances NOT INDEXED WHERE filename LIKE '.\\_%' ESCAPE "
       "'\\'"},
      {"orphaned derivatives",
       "SELECT d.file_path FROM cat_derivatives d WHERE NOT EXISTS (SELECT 1 FROM "
       "cat_file_instances i WHERE i.asset_id = d.asset_id)"},
      {"orphaned assets",
       "SELECT COUNT(*) FROM cat_assets WHERE NOT EXISTS (SELECT 1 FROM cat_file_instances i "
       "WHERE i.asset_id = cat_assets.id)"},
  };
  double total = 0;
  for (const auto& [what, sql] : statements) {
    double ms = quillmar::bench::median_ms(3, [&] { shell.rows(sql); });
    total += ms;
    std::printf("  shell, %s: %.0f ms\n", what, ms);
  }
  std::printf("  shell, the four together: %.0f ms\n", total);
}

int large(const fs::path& work, const std::string& shape, int assets, int shoot, int runs) {
  quillmar::image::ensure_vips_started();
  const fs::path photos = work / "photos";
  const int w = 1600, h = 1067;
  for (int r = 0; r <= runs; ++r) {
    const std::string tag = shape + "-" + std::to_string(r);
    if (make_card(photos / ("one-" + std::to_string(r)), 1, w, h, tag + "-one")) return 1;
    if (make_card(photos / ("shoot-" + std::to_string(r)), shoot, w, h, tag + "-shoot")) return 1;
  }
  for (auto& e : fs::recursive_directory_iterator(photos))  // page cache
    if (e.is_regular_file()) std::ifstream(e.path(), std::ios::binary).ignore(INT64_MAX);
  fs::create_directories(photos / "nothing");

  BenchCatalogue big(work / "big"), empty(work / "empty");
  auto t0 = Clock::now();
  {
    auto writer = big.pool->writer();
    auto filled = quillmar::bench::fill_ingest_catalogue(*writer, shape, assets);
    if (!filled) return std::fprintf(stderr, "%s\n", filled.error().chain().c_str()), 1;
  }
  const double fill_s = seconds_since(t0);
  // The fill's assets are all candidates until the first sweep, as after any bulk write.
  const double first_sweep_s = big.ingest(photos / "nothing", 0);
  std::printf("%s catalogue of %d assets: filled in %.1f s, first run after it %.2f s\n",
              shape.c_str(), assets, fill_s, first_sweep_s);
  // Warm: the kept ExifTool processes (as many as a shoot starts) and each file's pages.
  for (auto* c : {&big, &empty}) {
    c->ingest(photos / "one-0", 1);
    c->ingest(photos / "shoot-0", shoot);
  }

  std::vector<double> one_big, one_empty, shoot_big, shoot_empty;
  for (int r = 1; r <= runs; ++r) {
    const fs::path one = photos / ("one-" + std::to_string(r));
    const fs::path many = photos / ("shoot-" + std::to_string(r));
    // Alternate which catalogue goes first, so neither always meets the warmer machine.
    BenchCatalogue* order[2] = {&big, &empty};
    if (r % 2 == 0) std::swap(order[0], order[1]);
    for (auto* c : order) (c == &big ? one_big : one_empty).push_back(c->ingest(one, 1));
    for (auto* c : order) (c == &big ? shoot_big : shoot_empty).push_back(c->ingest(many, shoot));
  }
  std::printf(
      "%s, one new photo: %.0f ms into %d assets, %.0f ms into an empty catalogue "
      "(target: within 200 ms)\n",
      shape.c_str(), 1000 * median_of(one_big), assets, 1000 * median_of(one_empty));
  quillmar::bench::print_ratio(shape + ", a shoot of " + std::to_string(shoot) + " new photos",
                               1000 * median_of(shoot_big), 1000 * median_of(shoot_empty),
                               "empty_catalogue", 1.2);
  print_plain_statements(work / "big" / "harrowick-local.db");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  quillmar::platform::tune_heap();  // as the program does at start-up
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "make-card" && argc == 6)
    return make_card(argv[2], std::stoi(argv[3]), std::stoi(argv[4]), std::stoi(argv[5]));
  if (cmd == "make-photo" && argc == 6)
    return make_photo(argv[2], std::stoi(argv[3]), std::stoi(argv[4]), std::stoi(argv[5]));
  if (cmd == "hash" && argc == 4) return hash(std::stoul(argv[2]), argv[3]);
  if (cmd == "derive" && argc == 6)
    return derive(std::stoul(argv[2]), argv[3], std::stoul(argv[4]), argv[5]);
  if (cmd == "ingest" && argc == 5) return ingest(argv[2], argv[3], std::stoi(argv[4]));
  if (cmd == "metadata" && argc == 5) return metadata(argv[2], argv[3], std::stoi(argv[4]));
  if (cmd == "large" && argc == 7)
    return large(argv[2], argv[3], std::stoi(argv[4]), std::stoi(argv[5]), std::stoi(argv[6]));
  std::fprintf(
      stderr,
      "usage: bench_ingest make-card DIR COUNT W H | make-photo FILE INDEX W H | hash THREADS LIST "
      "| derive THREADS "
      "OUTDIR DIM LIST | ingest DATA_DIR ROOT RUNS | metadata DATA_DIR ROOT ROUNDS | large WORK "
      "SHAPE ASSETS SHOOT RUNS\n");
  return 2;
}
