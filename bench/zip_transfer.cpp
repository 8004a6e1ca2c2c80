// Figures for the zip export and the file transfer against the stock tools on the same files,
// side by side in one run, each pair repeated with the side that runs first alternating:
//   bench_zip_transfer [COUNT] [MEGAPIXELS] [ROUNDS]     (defaults 20 files of 24 MP, 3 rounds)
// - zip without crops vs the faster of `zip -6 -j` and `7z a -tzip -mx=5 -mmt=on`;
// - zip with crops vs `vips crop in.jpg out.jpg[Q=92]`, one process per file, as many side
//   by side as there are cores;
// - transfer shrunk to a long edge of 2048 vs `vipsthumbnail` on the cores' shares of the
//   files, one process per core side by side;
// - transfer copies vs `cp` then `sync -f` on the destination, each run over at least 1 GB
//   (hard links make up the count): a transfer syncs every copy before it takes its final
//   name, so the anchor is the fastest durable copy, not one left in the page cache;
// - peak memory of a zip run over the 1 GB of the copies, of one over the files all cropped,
//   and of one 50 MP crop, each in a child of its own.
// The ratio printed is the median over the rounds.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <thread>

#include "bench_util.h"
#include "image/image.h"
#include "platform/temp_journal.h"
#include "processing/transfer/transfer.h"
#include "store/crops.h"
#include "zip_export/build_zip_archive.h"

using namespace quillmar;
namespace fs = std::filesystem;

namespace {

// A camera-like JPEG: a gradient with some texture, so that deflate and the codec do real work.
void make_jpeg(const fs::path& path, uint32_t w, uint32_t h, uint32_t seed) {
  image::RgbPixels px{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
  uint32_t s = seed * 2654435761u + 1;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      uint8_t* p = &px.data[(size_t(y) * w + x) * 3];
      p[0] = static_cast<uint8_t>(x * 255 / w + (s >> 28));
      p[1] = static_cast<uint8_t>(y * 255 / h + ((s >> 24) & 7));
      p[2] = static_cast<uint8_t>((x + y + seed * 40) & 0xFF);
    }
  auto img = image::image_from_rgb8(std::move(px));
  auto jpeg = img ? image::encode_jpeg(*img, 90) : Result<std::string>(fail("image"));
  if (!jpeg) {
    std::fprintf(stderr, "make_jpeg: %s\n", jpeg.error().chain().c_str());
    std::exit(1);
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(jpeg->data(), 1, jpeg->size(), f);
  std::fclose(f);
}

void sh(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

double timed_ms(const std::function<void()>& f) {
  auto t0 = bench::Clock::now();
  f();
  return bench::millis(bench::Clock::now() - t0);
}

void fresh(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
}

// Median over `rounds` of ours and the anchor, the side that runs first alternating; `reset`
// runs before each timed side, outside the timing.
void compare(const std::string& what, int rounds, const std::function<void()>& reset,
             const std::function<void()>& ours, const std::string& anchor_name,
             const std::function<void()>& anchor, double target) {
  std::vector<double> a, b;
  for (int r = 0; r < rounds; ++r) {
    auto run_ours = [&] {
      reset();
      a.push_back(timed_ms(ours));
    };
    auto run_anchor = [&] {
      reset();
      b.push_back(timed_ms(anchor));
    };
    if (r % 2 == 0) {
      run_ours();
      run_anchor();
    } else {
      run_anchor();
      run_ours();
    }
    std::printf("  %s round %d: ours %.0f ms, %s %.0f ms\n", what.c_str(), r + 1, a.back(),
                anchor_name.c_str(), b.back());
  }
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  bench::print_ratio(what, a[a.size() / 2], b[b.size() / 2], anchor_name, target);
}

// This process's peak resident memory in MiB, from its own memory map's high-water mark (the
// rusage figure of a child would include the parent's pages it started from).
double own_peak_mib() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  double kib = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmHWM: %lf kB", &kib) == 1) break;
  std::fclose(f);
  return kib / 1024.0;
}

// Runs this program again as a child with `args`; it prints its own peak.
bool run_child(const char* self, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(self)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);
  pid_t child = 0;
  if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0)
    return false;
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Child modes for the peak-memory figures.
  if (argc >= 4 && std::string(argv[1]) == "--peak-crop") {
    std::map<std::string, image::PhotoCrop> one{{argv[2], {"", 0.05f, 0.05f, 0.9f, 0.9f, 2}}};
    auto r = zip_export::build_zip_archive({argv[2]}, argv[3], false, one);
    std::printf("50 MP crop with straighten: peak memory %.0f MiB\n", own_peak_mib());
    return r && r->failure_count == 0 ? 0 : 1;
  }
  if (argc >= 4 &&
      (std::string(argv[1]) == "--peak-zip" || std::string(argv[1]) == "--peak-crops")) {
    const bool cropped = std::string(argv[1]) == "--peak-crops";
    std::vector<std::string> files(argv + 3, argv + argc);
    std::map<std::string, image::PhotoCrop> crops;
    if (cropped)
      for (const auto& f : files) crops[f] = {"", 0.1f, 0.1f, 0.8f, 0.8f, 0};
    auto r = zip_export::build_zip_archive(files, argv[2], false, crops);
    std::printf(
        "zip of %zu files (%.0f MB), %s: peak memory %.0f MiB\n", files.size(),
        [&] {
          double mb = 0;
          for (const auto& f : files) mb += fs::file_size(f) / 1e6;
          return mb;
        }(),
        cropped ? "every file cropped" : "no crops", own_peak_mib());
    return r && r->failure_count == 0 ? 0 : 1;
  }
  const int count = argc > 1 ? std::atoi(argv[1]) : 20;
  const double mp = argc > 2 ? std::atof(argv[2]) : 24;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const uint32_t w = static_cast<uint32_t>(std::sqrt(mp * 1e6 * 1.5));
  const uint32_t h = static_cast<uint32_t>(w / 1.5);
  bench::ScratchDir dir;
  bench::BenchApp app(dir.path());
  // As the program does at start-up: every staged archive and copy is journaled.
  platform::use_temp_journal(dir.path() / "temp-journal");
  const fs::path src = dir.path() / "src";
  fs::create_directories(src);
  // A handful of distinct pictures, copied to make up the count.
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    fs::path p = src / fmt::format("IMG_{:04}.jpg", i);
    if (i < 4)
      make_jpeg(p, w, h, i);
    else
      fs::copy_file(src / fmt::format("IMG_{:04}.jpg", i % 4), p);
    paths.push_back(p.string());
  }
  const double file_mb = fs::file_size(paths[0]) / 1e6;
  std::printf("%d JPEGs of %ux%u (%.1f MB each), %u cores, %d rounds\n", count, w, h, file_mb,
              cores, rounds);
  std::string list;
  for (auto& p : paths) list += " '" + p + "'";
  const fs::path out = dir.path() / "out";
  auto reset = [&] { fresh(out); };
  // The file list spread over one process per core, for the tools that take many files.
  const std::string per_core = fmt::format("printf '%s\\0'{} | xargs -0 -P {} -n {} ", list, cores,
                                           (count + cores - 1) / cores);

  // Zip, no crops.
  std::map<std::string, image::PhotoCrop> none;
  auto zip_ours = [&] {
    auto r = zip_export::build_zip_archive(paths, (out / "a.zip").string(), false, none);
    if (!r || r->failure_count) std::exit(1);
  };
  reset();
  const double zip_ms =
      timed_ms([&] { sh("zip -q -6 -j '" + (out / "z.zip").string() + "'" + list); });
  reset();
  const double sevenz_ms = timed_ms(
      [&] { sh("7z a -bd -bso0 -tzip -mx=5 -mmt=on '" + (out / "s.zip").string() + "'" + list); });
  const bool use_7z = sevenz_ms < zip_ms;
  std::printf("  anchor choice: zip -6 -j %.0f ms, 7z -mx=5 -mmt=on %.0f ms\n", zip_ms, sevenz_ms);
  compare(
      "zip_export_run, no crops", rounds, reset, zip_ours, use_7z ? "7z -tzip -mx=5" : "zip -6 -j",
      [&] {
        if (use_7z)
          sh("7z a -bd -bso0 -tzip -mx=5 -mmt=on '" + (out / "s.zip").string() + "'" + list);
        else
          sh("zip -q -6 -j '" + (out / "z.zip").string() + "'" + list);
      },
      0.5);

  // Zip, every file cropped.
  std::map<std::string, image::PhotoCrop> crops;
  const image::PhotoCrop crop{"", 0.1f, 0.1f, 0.8f, 0.8f, 0};
  for (auto& p : paths) crops[p] = crop;
  const uint32_t cx = uint32_t(w * 0.1f), cy = uint32_t(h * 0.1f);
  const uint32_t cw = uint32_t(std::lround(w * 0.8f)), ch = uint32_t(std::lround(h * 0.8f));
  compare(
      "zip_export_run, cropped", rounds, reset,
      [&] {
        auto r = zip_export::build_zip_archive(paths, (out / "c.zip").string(), false, crops);
        if (!r || r->failure_count) std::exit(1);
      },
      "vips crop x cores",
      [&] {
        sh(
            fmt::format("printf '%s\\0'{} | xargs -0 -P {} -n 1 sh -c 'vips crop \"$0\" "
                        "\"{}/$(basename \"$0\")[Q=92]\" {} {} {} {}'",
                        list, cores, out.string(), cx, cy, cw, ch));
      },
      1.2);

  // Transfer, shrink to 2048.
  processing::TransferRequest req;
  req.paths = paths;
  req.mode = "copy";
  req.dest = out.string();
  req.max_long_edge = 2048;
  compare(
      "files_transfer, shrink to 2048", rounds, reset,
      [&] {
        auto r = processing::transfer_files(*app.pool, req);
        if (!r || !r->failed.empty()) std::exit(1);
      },
      "vipsthumbnail x cores",
      [&] { sh(per_core + "vipsthumbnail -s 2048 -o '" + out.string() + "/%s.jpg[Q=92]'"); }, 1.2);

  // Transfer, plain copies of at least 1 GB: hard links give the files more names.
  const fs::path many = dir.path() / "many";
  fs::create_directories(many);
  req.paths.clear();
  req.max_long_edge = 0;
  std::string many_list;
  for (int i = 0; double(i) * file_mb < 1000.0 || i < count; ++i) {
    fs::path p = many / fmt::format("C_{:05}.jpg", i);
    fs::create_hard_link(paths[size_t(i) % paths.size()], p);
    req.paths.push_back(p.string());
    many_list += " '" + p.string() + "'";
  }
  std::printf("  copies: %zu files, %.0f MB a run\n", req.paths.size(), req.paths.size() * file_mb);
  compare(
      "files_transfer, copy", rounds, reset,
      [&] {
        auto r = processing::transfer_files(*app.pool, req);
        if (!r || !r->failed.empty()) std::exit(1);
      },
      "cp + sync -f",
      [&] { sh("cp" + many_list + " '" + out.string() + "' && sync -f '" + out.string() + "'"); },
      1.1);

  // Peak memory, each in a child of its own so that the figure is that run's alone.
  std::vector<std::string> zip_args{"--peak-zip", (out / "peak.zip").string()};
  zip_args.insert(zip_args.end(), req.paths.begin(), req.paths.end());
  reset();
  if (!run_child(argv[0], zip_args)) std::printf("zip peak run FAILED\n");
  std::vector<std::string> crop_args{"--peak-crops", (out / "peak-crops.zip").string()};
  crop_args.insert(crop_args.end(), paths.begin(), paths.end());
  reset();
  if (!run_child(argv[0], crop_args)) std::printf("cropped zip peak run FAILED\n");
  const fs::path big = dir.path() / "big.jpg";
  make_jpeg(big, 8660, 5774, 9);
  if (!run_child(argv[0], {"--peak-crop", big.string(), (out / "big.zip").string()}))
    std::printf("crop peak run FAILED\n");
  return 0;
}
