// Figures for the zip export and the file transfer against the stock tools, in one run:
//   bench_zip_transfer [COUNT] [MEGAPIXELS]     (defaults 200 files of 24 MP)
// zip without crops vs `zip -6 -j`; zip with crops vs `vips crop` + `vips jpegsave Q=92` per
// file; transfer copy vs `cp`; transfer shrink to 2048 vs `vipsthumbnail -s 2048` at Q 92.
// Last, the peak memory of a child process that packs one 50 MP JPEG with a crop.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>

#include "bench_util.h"
#include "commands/crops/crop_store.h"
#include "image/image.h"
#include "processing/transfer/transfer.h"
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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--peak") {
    std::map<std::string, image::PhotoCrop> one{{argv[2], {"", 0.05f, 0.05f, 0.9f, 0.9f, 2}}};
    auto r = zip_export::build_zip_archive({argv[2]}, argv[3], false, one);
    return r && r->failure_count == 0 ? 0 : 1;
  }
  const int count = argc > 1 ? std::atoi(argv[1]) : 200;
  const double mp = argc > 2 ? std::atof(argv[2]) : 24;
  const uint32_t w = static_cast<uint32_t>(std::sqrt(mp * 1e6 * 1.5));
  const uint32_t h = static_cast<uint32_t>(w / 1.5);
  bench::ScratchDir dir;
  bench::BenchApp app(dir.path());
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
  std::printf("%d JPEGs of %ux%u (%.1f MB each)\n", count, w, h, fs::file_size(paths[0]) / 1e6);
  std::string list;
  for (auto& p : paths) list += " '" + p + "'";

  // Zip, no crops.
  std::map<std::string, image::PhotoCrop> none;
  double ours = timed_ms([&] {
    auto r = zip_export::build_zip_archive(paths, (dir.path() / "a.zip").string(), false, none);
    if (!r || r->failure_count) std::exit(1);
  });
  double anchor =
      timed_ms([&] { sh("zip -q -6 -j '" + (dir.path() / "b.zip").string() + "'" + list); });
  bench::print_ratio("zip_export_run, no crops", ours, anchor, "zip -6 -j", 1.1);

  // Zip, every file cropped.
  std::map<std::string, image::PhotoCrop> crops;
  const image::PhotoCrop crop{"", 0.1f, 0.1f, 0.8f, 0.8f, 0};
  for (auto& p : paths) crops[p] = crop;
  ours = timed_ms([&] {
    auto r = zip_export::build_zip_archive(paths, (dir.path() / "c.zip").string(), false, crops);
    if (!r || r->failure_count) std::exit(1);
  });
  const fs::path tmp = dir.path() / "tmp";
  fs::create_directories(tmp);
  const uint32_t cx = uint32_t(std::lround(w * 0.1)), cy = uint32_t(std::lround(h * 0.1));
  const uint32_t cw = uint32_t(std::lround(w * 0.8)), ch = uint32_t(std::lround(h * 0.8));
  anchor = timed_ms([&] {
    for (auto& p : paths)
      sh(fmt::format(
          "vips crop '{}' '{}/c.v' {} {} {} {} && vips jpegsave '{}/c.v' '{}/out.jpg' --Q 92", p,
          tmp.string(), cx, cy, cw, ch, tmp.string(), tmp.string()));
  });
  bench::print_ratio("zip_export_run, cropped", ours, anchor, "vips crop+jpegsave", 1.3);

  // Transfer, plain copy.
  processing::TransferRequest req;
  req.paths = paths;
  req.mode = "copy";
  req.dest = (dir.path() / "copy").string();
  ours = timed_ms([&] {
    auto r = processing::transfer_files(*app.pool, req);
    if (!r || !r->failed.empty()) std::exit(1);
  });
  fs::create_directories(dir.path() / "cp");
  anchor = timed_ms([&] { sh("cp" + list + " '" + (dir.path() / "cp").string() + "'"); });
  bench::print_ratio("files_transfer, copy", ours, anchor, "cp", 1.2);

  // Transfer, shrink to 2048.
  req.dest = (dir.path() / "shrunk").string();
  req.max_long_edge = 2048;
  ours = timed_ms([&] {
    auto r = processing::transfer_files(*app.pool, req);
    if (!r || !r->failed.empty()) std::exit(1);
  });
  fs::create_directories(dir.path() / "thumbs");
  anchor = timed_ms([&] {
    sh("vipsthumbnail -s 2048 -o '" + (dir.path() / "thumbs").string() + "/%s.jpg[Q=92]'" + list);
  });
  bench::print_ratio("files_transfer, shrink to 2048", ours, anchor, "vipsthumbnail", 1.3);

  // Peak memory of one 50 MP crop, in a child of its own.
  const fs::path big = dir.path() / "big.jpg";
  make_jpeg(big, 8660, 5774, 9);
  const std::string out = (dir.path() / "big.zip").string();
  pid_t child = fork();
  if (child == 0) {
    // A fresh process image: the peak is this case's alone.
    execl("/proc/self/exe", argv[0], "--peak", big.c_str(), out.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(child, &status, 0, &ru);
  std::printf("50 MP crop with straighten: peak memory %.0f MiB (%s)\n", ru.ru_maxrss / 1024.0,
              WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "ok" : "FAILED");
  return 0;
}
