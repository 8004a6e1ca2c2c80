// The folder browser's speed against the system's own tools, in one run:
// - browse_list_directory on a folder of N subfolders (every other one holding a folder)
//   against `find -maxdepth 2 -type d`;
// - M browse_thumbnail renders of 24 MP JPEGs against one `vipsthumbnail -s 512` at Q 80;
// - the cache-hit path (every photo already rendered), per call.
//
//   bench_browse [folders=5000] [photos=200] [dir=$TMPDIR]

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/browse/directory_listing.h"
#include "commands/browse/thumbnail.h"
#include "platform/process.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace quillmar;
using namespace quillmar::commands;

double millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Keeps the fastest run, not the median: other load on the machine can only lengthen a run. The
// huge starting value lets the first run replace it.
template <class F>
double best_of(int runs, F&& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    f();
    best = std::min(best, millis(Clock::now() - t));
  }
  return best;
}

// Reports a failure and leaves the decision to the caller. The message is the program's own stderr
// if it ran and exited badly, or the launch error if it never ran.
bool run(const std::string& program, const std::vector<std::string>& args) {
  auto out = platform::run_process(program, args);
  if (!out || !out->success()) {
    std::fprintf(stderr, "%s failed: %s\n", program.c_str(),
                 out ? out->stderr_text.c_str() : out.error().outermost().c_str());
    return false;
  }
  return true;
}

void ratio(const char* what, double ours, double anchor, double target) {
  std::printf("%-34s ours=%9.1f ms  anchor=%9.1f ms  ratio=%5.2f (target <= %.2f)\n", what, ours,
              anchor, ours / anchor, target);
}

}  // namespace

int main(int argc, char** argv) {
  const int folders = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int photos = argc > 2 ? std::atoi(argv[2]) : 200;
  const fs::path base = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path();
  std::string tmpl = (base / "bench-browse-XXXXXX").string();
  // mkdtemp overwrites the six X's in place, so `tmpl` holds the real folder name only after this
  // call.
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path work = tmpl;

  const fs::path tree = work / "tree";
  // Even numbers get an inner folder, so both answers to "has subfolders" occur. With 5000
  // folders, find reports 7501 directories: the root, 5000 children and 2500 inner ones.
  for (int i = 0; i < folders; ++i) {
    fs::create_directories(tree / fmt::format("Folder {:05}", i));
    if (i % 2 == 0) fs::create_directories(tree / fmt::format("Folder {:05}", i) / "inner");
  }
  double ours = best_of(5, [&] { commands::list_directory(tree.string()); });
  // The anchor's time includes starting the find process, while our listing runs inside this one.
  double anchor = best_of(5, [&] { run("find", {tree.string(), "-maxdepth", "2", "-type", "d"}); });
  ratio(fmt::format("list {} subfolders", folders).c_str(), ours, anchor, 1.5);

  // One 24 MP photo with detail (noise), copied under many names: each is its own cache entry.
  const fs::path shots = work / "shots";
  fs::create_directories(shots);
  const fs::path first = shots / "IMG_0000.jpg";
  // Noise is made as a single band, turned into three by the srgb step, then cast to 8 bits and
  // saved as JPEG. Each command reads the file the one before it wrote, so the order matters.
  if (!run("vips", {"gaussnoise", (work / "noise.v").string(), "6000", "4000"}) ||
      !run("vips",
           {"colourspace", (work / "noise.v").string(), (work / "noise3.v").string(), "srgb"}) ||
      !run("vips", {"cast", (work / "noise3.v").string(), first.string() + "[Q=90]", "uchar"}))
    return 1;
  std::vector<std::string> paths = {first.string()};
  // Starts at 1 because the original already counts as photo 0: 200 photos are IMG_0000 to
  // IMG_0199.
  for (int i = 1; i < photos; ++i) {
    fs::path p = shots / fmt::format("IMG_{:04}.jpg", i);
    fs::copy_file(first, p);
    paths.push_back(p.string());
  }

  // The cache folder lies inside the new work folder, so it starts empty and the first pass has to
  // render every photo.
  AppPaths app_paths;
  app_paths.data_dir = work / "data";
  app_paths.cache_dir = work / "cache";
  app_paths.temp_dir = work / "tmp";
  AppHandle app(app_paths);
  auto t = Clock::now();
  for (auto& p : paths)
    if (!commands::browse_thumbnail(app, p)) return 1;
  ours = millis(Clock::now() - t);
  const fs::path anchor_out = work / "anchor";
  fs::create_directories(anchor_out);
  // vipsthumbnail puts each input's base name in place of %s, so one process can write all the
  // thumbnails without overwriting any.
  std::vector<std::string> args = {"-s", "512", "-o", (anchor_out / "%s.jpg[Q=80]").string()};
  args.insert(args.end(), paths.begin(), paths.end());
  t = Clock::now();
  run("vipsthumbnail", args);
  anchor = millis(Clock::now() - t);
  ratio(fmt::format("{} thumbnails of 24 MP", photos).c_str(), ours, anchor, 1.1);

  // Must follow the first pass with the same handle and paths, since that pass filled the cache
  // being read here. The total is divided by the number of photos: 50 ms over 200 calls prints as
  // 0.250.
  t = Clock::now();
  for (auto& p : paths)
    if (!commands::browse_thumbnail(app, p)) return 1;
  std::printf("%-34s %.3f ms per call (target <= 1 ms)\n", "cache hit",
              millis(Clock::now() - t) / photos);

  fs::remove_all(work);
  return 0;
}
