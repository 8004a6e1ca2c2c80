// Embed job cost: processing_embed_job over generated 12 MP JPEGs with one subject each (the
// stamping, the recorded outcomes and the catalogue refresh of every written file), against
// six kept ExifTool processes side by side (kept_exiftool.h), each fed one "-execute" block per
// file for every sixth of copies of the same files, writing the same tags. Both sides start
// their processes inside the timing. Measured on an empty catalogue and on one of many assets
// (bench::fill_catalog) that also holds the bench's photos. Three rounds a catalogue,
// alternating which side runs first, the disk synced before each side; medians.
//
//   bench_embed_job [photos=300] [assets=1000000] [width=4000] [height=3000]

#include "commands/review/embed_job.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "catalog_seed.h"
#include "exif/exiftool_path.h"
#include "exif/exiftool_pool.h"
#include "kept_exiftool.h"

using namespace quillmar;
using namespace quillmar::bench;
namespace fs = std::filesystem;

namespace {

constexpr double kTarget = 1.3;
constexpr size_t kAnchorProcesses = 6;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

std::string photo_name(int i) {
  return fmt::format("IMG_{:04}.jpg", i);
}

// A catalogue in its own folder whose job holds `photos` photos in `photo_dir`, each
// catalogued under a stale hash so that the refresh re-reads every one of them, as after a
// real shoot; `assets` other assets beside them.
std::unique_ptr<BenchApp> make_catalogue(const fs::path& dir, const fs::path& photo_dir, int photos,
                                         const std::vector<int64_t>& sizes, int assets) {
  fs::create_directories(dir);
  auto app = std::make_unique<BenchApp>(dir);
  auto w = app->pool->writer();
  if (assets > 0)
    if (auto filled = fill_catalog(*w, assets); !filled) die(filled.error().chain());
  auto must = [](const auto& s) {
    if (!s) die(s.error().chain());
  };
  must(w->exec(
      "INSERT INTO organizations (id, name) VALUES (1, 'Lindenhall');"
      "INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'LU', 'Fall', 1);"
      "INSERT INTO subjects (id, external_id, display_name, organization_id, team_or_group) "
      "VALUES (1, 'LU-1', 'Robin Hale', 1, 'Hawks');"
      "INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (1, 1, 'LU-26-1');"));
  must(w->exec_params(
      "INSERT INTO cat_volumes (volume_uuid, label, mount_path) VALUES ('bench', 'bench', ?1)",
      photo_dir.string()));
  const int64_t volume = w->last_insert_rowid();
  for (int i = 0; i < photos; ++i) {
    must(w->exec_params("INSERT INTO job_photos (job_id, file_path) VALUES (1, ?1)",
                        (photo_dir / photo_name(i)).string()));
    must(w->exec_params("INSERT INTO photo_subjects (photo_id, subject_id) VALUES (?1, 1)",
                        w->last_insert_rowid()));
    must(w->exec_params("INSERT INTO cat_assets (content_hash) VALUES (?1)",
                        fmt::format("stale-{}", i)));
    must(w->exec_params(
        "INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename, bytes) "
        "VALUES (?1, ?2, ?3, ?3, ?4)",
        w->last_insert_rowid(), volume, photo_name(i), sizes[size_t(i)]));
  }
  return app;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int photos = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  const int assets = argc > 2 ? std::max(0, std::atoi(argv[2])) : 1'000'000;
  const int width = argc > 3 ? std::atoi(argv[3]) : 4000;
  const int height = argc > 4 ? std::atoi(argv[4]) : 3000;
  ScratchDir scratch;
  const fs::path dir = scratch.path();
  auto exiftool = exif::resolve_exiftool_path_in({});
  if (!exiftool) die(exiftool.error().outermost());
  const fs::path source = dir / "source.jpg";
  auto made = platform::run_process("vips", {"gaussnoise", source.string() + "[Q=90]",
                                             std::to_string(width), std::to_string(height)});
  if (!made || !made->success()) die("vips could not make the photo");
  fs::create_directories(dir / "ours");
  fs::create_directories(dir / "direct");

  std::string source_bytes;
  {
    std::ifstream in(source, std::ios::binary);
    source_bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Each photo differs by a comment segment after the start marker, so that the catalogue
  // keeps one asset per photo; both sides get the same bytes.
  std::vector<int64_t> sizes;
  for (int i = 0; i < photos; ++i) {
    const std::string text = fmt::format("photo {:04}", i);
    const std::string comment = std::string("\xFF\xFE") + char((text.size() + 2) >> 8) +
                                char((text.size() + 2) & 0xff) + text;
    const std::string photo = source_bytes.substr(0, 2) + comment + source_bytes.substr(2);
    for (const char* side : {"ours", "direct"})
      std::ofstream(dir / side / photo_name(i), std::ios::binary) << photo;
    sizes.push_back(static_cast<int64_t>(photo.size()));
  }

  // The arguments the stamping gives ExifTool for one subject under the built-in set.
  const std::vector<std::string> tag_args = {"-overwrite_original",
                                             "-codedcharacterset=utf8",
                                             "-charset",
                                             "filename=utf8",
                                             "-sep",
                                             "; ",
                                             "-EXIF:UserComment=LU-26-1",
                                             "-IPTC:Keywords=Robin Hale, Hawks, Lindenhall",
                                             "-XMP-iptcExt:PersonInImage=Robin Hale"};
  // Six kept processes side by side, each writing every sixth photo.
  auto run_anchor = [&] {
    ::sync();
    auto t0 = Clock::now();
    std::atomic<bool> ok{true};
    std::vector<std::thread> threads;
    for (size_t p = 0; p < kAnchorProcesses; ++p)
      threads.emplace_back([&, p] {
        KeptExiftool tool(*exiftool);
        for (int i = int(p); i < photos; i += int(kAnchorProcesses)) {
          auto args = tag_args;
          args.push_back((dir / "direct" / photo_name(i)).string());
          if (!tool.run(args)) ok = false;
        }
      });
    for (auto& t : threads) t.join();
    if (!ok) die("the direct ExifTool run failed");
    return millis(Clock::now() - t0);
  };
  const std::string expected =
      fmt::format(R"({{"total":{0},"embedded":{0},"errored":0,"skipped":0}})", photos);
  auto run_ours = [&](BenchApp& app) {
    exif::close_kept_exiftool_processes();  // its processes start inside the timing too
    ::sync();
    auto t0 = Clock::now();
    std::string answer =
        app.call(commands::cmd_processing_embed_job, "processing_embed_job", {{"jobId", 1}});
    double ms = millis(Clock::now() - t0);
    if (answer != expected) die("embed job answered " + answer);
    return ms;
  };

  std::printf(
      "bench_embed_job photos=%d size=%dx%d, %zu kept processes (three rounds each, "
      "alternating; medians)\n",
      photos, width, height, exif::exiftool_pool_width());
  struct Case {
    std::string name;
    int assets;
  };
  std::vector<Case> cases = {{"empty catalogue", 0}};
  if (assets > 0) cases.push_back({fmt::format("catalogue of {} assets", assets), assets});
  for (const Case& c : cases) {
    auto t0 = Clock::now();
    auto app = make_catalogue(dir / fmt::format("catalogue-{}", c.assets), dir / "ours", photos,
                              sizes, c.assets);
    const double seeded = millis(Clock::now() - t0);
    std::vector<double> ours, anchor;
    for (int round = 0; round < 3; ++round) {
      if (round % 2 == 0) {
        ours.push_back(run_ours(*app));
        anchor.push_back(run_anchor());
      } else {
        anchor.push_back(run_anchor());
        ours.push_back(run_ours(*app));
      }
    }
    int64_t stale = 0;
    {
      auto w = app->pool->writer();
      stale = w->query_one("SELECT COUNT(*) FROM cat_assets WHERE content_hash LIKE 'stale-%'",
                           [](db::Statement& st) { return st.int64(0); })
                  .value_or(-1);
    }
    if (stale != 0) die(fmt::format("{} photos' assets were not refreshed", stale));
    std::printf("  %s (made in %.1f s)\n", c.name.c_str(), seeded / 1000);
    std::printf("    processing_embed_job  %.0f ms  (%.1f ms/photo)\n", median(ours),
                median(ours) / photos);
    std::printf("    six kept exiftools    %.0f ms  (%.1f ms/photo)\n", median(anchor),
                median(anchor) / photos);
    print_ratio("    embed job vs six kept exiftools", median(ours), median(anchor),
                "six kept exiftools", kTarget);
    std::fflush(stdout);
    app.reset();
    fs::remove_all(dir / fmt::format("catalogue-{}", c.assets));
  }
  return 0;
}
