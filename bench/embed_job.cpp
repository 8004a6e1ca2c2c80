// Embed job cost: processing_embed_job over generated 12 MP JPEGs with one subject each,
// against a shell loop running ExifTool with the same arguments on copies of the same files.
// Prints ms per photo and the share of the single catalogue refresh at the end.
//
//   bench_embed_job [photos=200] [width=4000] [height=3000]

#include "commands/review/embed_job.h"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "bench_util.h"
#include "catalog/refresh.h"
#include "exif/exiftool_path.h"

using namespace quillmar;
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
  auto made = run_process("vips", {"gaussnoise", source.string() + "[Q=90]", std::to_string(width),
                                   std::to_string(height)});
  if (!made || !made->success()) return std::fprintf(stderr, "vips could not make the photo\n"), 1;
  fs::create_directories(dir / "ours");
  fs::create_directories(dir / "loop");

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
      for (const char* side : {"ours", "loop"})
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
  std::ofstream script(dir / "loop.sh");
  script << "for f in \"$1\"/*.jpg; do \"$2\" -overwrite_original -codedcharacterset=utf8 "
            "-charset filename=utf8 -sep '; ' '-EXIF:UserComment=LU-26-1' "
            "'-IPTC:Keywords=Robin Hale, Hawks, Lindenhall' "
            "'-XMP-iptcExt:PersonInImage=Robin Hale' -- \"$f\" >/dev/null || exit 1; done\n";
  script.close();

  auto t0 = Clock::now();
  std::string answer = app.call(cmd_processing_embed_job, "processing_embed_job", {{"jobId", 1}});
  double ours = millis(Clock::now() - t0);
  if (answer != fmt::format(R"({{"total":{0},"embedded":{0},"errored":0,"skipped":0}})", photos))
    return std::fprintf(stderr, "embed job answered %s\n", answer.c_str()), 1;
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

  auto t2 = Clock::now();
  auto loop = run_process(
      "bash", {(dir / "loop.sh").string(), (dir / "loop").string(), exiftool->string()});
  double shell = millis(Clock::now() - t2);
  if (!loop || !loop->success()) return std::fprintf(stderr, "exiftool loop failed\n"), 1;

  std::printf("bench_embed_job photos=%d size=%dx%d (catalogue rows refreshed: %lld)\n", photos,
              width, height, static_cast<long long>(refreshed));
  std::printf("  processing_embed_job  %.1f ms/photo (refresh %.1f%% of the job)\n", ours / photos,
              100.0 * refresh / ours);
  std::printf("  exiftool shell loop   %.1f ms/photo\n", shell / photos);
  print_ratio("embed job vs exiftool loop", ours, shell, "loop", 1.1);
  return 0;
}
