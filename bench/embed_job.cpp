// Embed job cost: processing_embed_job over generated 12 MP JPEGs with one subject each (the
// stamping, the recorded outcomes and the catalogue refresh at the end), against the fastest
// direct use of ExifTool writing the same tags into copies of the same files: one kept process
// fed one "-execute" block per file (kept_exiftool.h), its start-up included. Two rounds,
// alternating which side runs first. Also prints, without a target, the same blocks spread
// over as many kept processes side by side as the job uses, and the refresh's share.
//
//   bench_embed_job [photos=200] [width=4000] [height=3000]

#include "commands/review/embed_job.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "catalog/refresh.h"
#include "exif/exiftool_path.h"
#include "exif/exiftool_pool.h"
#include "kept_exiftool.h"

using namespace quillmar;
using namespace quillmar::commands;
using namespace quillmar::bench;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const int photos = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const int width = argc > 2 ? std::atoi(argv[2]) : 4000;
  const int height = argc > 3 ? std::atoi(argv[3]) : 3000;
  ScratchDir scratch;
  const fs::path dir = scratch.path();
  auto exiftool = exif::resolve_exiftool_path_in({});
  if (!exiftool) return std::fprintf(stderr, "%s\n", exiftool.error().outermost().c_str()), 1;
  const fs::path source = dir / "source.jpg";
  auto made = platform::run_process("vips", {"gaussnoise", source.string() + "[Q=90]",
                                             std::to_string(width), std::to_string(height)});
  if (!made || !made->success()) return std::fprintf(stderr, "vips could not make the photo\n"), 1;
  fs::create_directories(dir / "ours");
  fs::create_directories(dir / "direct");

  std::string source_bytes;
  {
    std::ifstream in(source, std::ios::binary);
    source_bytes.assign(std::istreambuf_iterator<char>(in), {});
  }

  BenchApp app(dir);
  {
    auto w = app.pool->writer();
    (void)w->exec(
        "INSERT INTO organizations (id, name) VALUES (1, 'Lindenhall');"
        "INSERT INTO jobs (id, external_id, name, organization_id) VALUES (1, 'LU', 'Fall', 1);"
        "INSERT INTO subjects (id, external_id, display_name, organization_id, team_or_group) "
        "VALUES (1, 'LU-1', 'Robin Hale', 1, 'Hawks');"
        "INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (1, 1, 'LU-26-1');");
    // The job's photos are catalogued (under stale hashes), so the refresh at the end re-reads
    // every one of them, as after a real shoot.
    (void)w->exec_params(
        "INSERT INTO cat_volumes (id, volume_uuid, label, mount_path) VALUES (1, 'bench', 'bench', "
        "?1)",
        (dir / "ours").string());
    for (int i = 0; i < photos; ++i) {
      std::string name = fmt::format("IMG_{:04}.jpg", i);
      // Each photo differs by a comment segment after the start marker, so that the catalogue
      // keeps one asset per photo; both sides get the same bytes.
      const std::string text = fmt::format("photo {:04}", i);
      const std::string comment = std::string("\xFF\xFE") + char((text.size() + 2) >> 8) +
                                  char((text.size() + 2) & 0xff) + text;
      const std::string photo = source_bytes.substr(0, 2) + comment + source_bytes.substr(2);
      for (const char* side : {"ours", "direct"})
        std::ofstream(dir / side / name, std::ios::binary) << photo;
      (void)w->exec_params("INSERT INTO job_photos (job_id, file_path) VALUES (1, ?1)",
                           (dir / "ours" / name).string());
      (void)w->exec_params("INSERT INTO photo_subjects (photo_id, subject_id) VALUES (?1, 1)",
                           w->last_insert_rowid());
      (void)w->exec_params("INSERT INTO cat_assets (content_hash) VALUES (?1)",
                           fmt::format("stale-{}", i));
      (void)w->exec_params(
          "INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename, bytes) "
          "VALUES (?1, 1, ?2, ?2, ?3)",
          w->last_insert_rowid(), name, static_cast<int64_t>(photo.size()));
    }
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
  auto direct_photo = [&](int i) {
    return (dir / "direct" / fmt::format("IMG_{:04}.jpg", i)).string();
  };
  // `processes` kept processes side by side, each writing every `processes`-th photo.
  auto run_direct = [&](size_t processes) {
    auto t0 = Clock::now();
    std::atomic<bool> ok{true};
    std::vector<std::thread> threads;
    for (size_t p = 0; p < processes; ++p)
      threads.emplace_back([&, p] {
        KeptExiftool tool(*exiftool);
        for (int i = int(p); i < photos; i += int(processes)) {
          auto args = tag_args;
          args.push_back(direct_photo(i));
          if (!tool.run(args)) ok = false;
        }
      });
    for (auto& t : threads) t.join();
    if (!ok) std::fprintf(stderr, "the direct ExifTool run failed\n"), std::exit(1);
    return millis(Clock::now() - t0);
  };
  const std::string expected =
      fmt::format(R"({{"total":{0},"embedded":{0},"errored":0,"skipped":0}})", photos);
  auto run_ours = [&] {
    auto t0 = Clock::now();
    std::string answer =
        app.call(commands::cmd_processing_embed_job, "processing_embed_job", {{"jobId", 1}});
    double ms = millis(Clock::now() - t0);
    if (answer != expected)
      std::fprintf(stderr, "embed job answered %s\n", answer.c_str()), std::exit(1);
    return ms;
  };

  const size_t kept = exif::exiftool_pool_width();
  double ours = 0, direct = 0, side_by_side = 0;
  for (int round = 0; round < 2; ++round) {
    if (round == 0) {
      ours += run_ours();
      direct += run_direct(1);
    } else {
      direct += run_direct(1);
      ours += run_ours();
    }
    side_by_side += run_direct(kept);
  }
  int64_t refreshed = 0;
  {
    auto w = app.pool->writer();
    refreshed =
        w->query_one("SELECT COUNT(*) FROM cat_assets WHERE content_hash NOT LIKE 'stale-%'",
                     [](db::Statement& st) { return st.int64(0); })
            .value_or(-1);
  }
  // The refresh alone, over the same paths, for its share.
  std::vector<std::string> paths;
  for (int i = 0; i < photos; ++i)
    paths.push_back((dir / "ours" / fmt::format("IMG_{:04}.jpg", i)).string());
  auto t1 = Clock::now();
  (void)catalog::refresh_catalog_asset_after_metadata_write(*app.app, paths);
  double refresh = millis(Clock::now() - t1);

  std::printf(
      "bench_embed_job photos=%d size=%dx%d width=%zu (catalogue rows refreshed: %lld; two "
      "rounds)\n",
      photos, width, height, kept, static_cast<long long>(refreshed));
  std::printf("  processing_embed_job  %.1f ms/photo (one refresh over all %.1f ms/photo)\n",
              ours / (2 * photos), refresh / photos);
  std::printf("  one kept exiftool     %.1f ms/photo\n", direct / (2 * photos));
  std::printf("  %zu kept exiftools     %.1f ms/photo (no target)\n", kept,
              side_by_side / (2 * photos));
  print_ratio("embed job vs one kept exiftool", ours, direct, "direct", 1.2);
  return 0;
}
