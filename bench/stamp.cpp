// Stamping cost: stamp_photo_metadata on generated 12 MP JPEGs with two subjects each, against
// the fastest direct use of ExifTool on copies of the same files: one kept process given one
// "-execute" block per photo (kept_exiftool.h), its start-up included. Two rounds, alternating
// which side runs first, so that a busy machine weighs on both alike; the disk is synced before
// each side.
//
//   bench_stamp [photos=200] [width=4000] [height=3000]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/pool.h"
#include "exif/exiftool_path.h"
#include "kept_exiftool.h"
#include "platform/process.h"
#include "templates/stamping.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

int die(const std::string& what) {
  std::fprintf(stderr, "bench_stamp: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int photos = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const int width = argc > 2 ? std::atoi(argv[2]) : 4000;
  const int height = argc > 3 ? std::atoi(argv[3]) : 3000;
  std::string tmpl = (fs::temp_directory_path() / "quillmar-bench-stamp-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return die("mkdtemp failed");
  const fs::path dir = tmpl;
  auto exiftool = quillmar::exif::resolve_exiftool_path_in({});
  if (!exiftool) return die(exiftool.error().outermost());

  // One noisy photo (noise keeps the JPEG at a camera-like size), copied for both sides.
  const fs::path source = dir / "source.jpg";
  auto made = quillmar::platform::run_process(
      "vips",
      {"gaussnoise", source.string() + "[Q=90]", std::to_string(width), std::to_string(height)},
      {});
  if (!made || !made->success()) return die("vips could not make the photo");
  fs::create_directories(dir / "ours");
  fs::create_directories(dir / "direct");

  auto pool = quillmar::db::open_database(dir / "harrowick-local.db");
  if (!pool) return die(pool.error().chain());
  std::vector<int64_t> ids;
  {
    auto w = (*pool)->writer();
    auto ok = w->exec(
        "INSERT INTO organizations (id, name) VALUES (1, 'Lindenhall');"
        "INSERT INTO jobs (id, external_id, name, organization_id, shoot_date) VALUES (1, "
        "'LU-FALL26', 'Fall', 1, "
        "'2026-09-14');"
        "INSERT INTO subjects (id, external_id, display_name, organization_id, team_or_group) "
        "VALUES "
        "(1, 'LU-1', 'Robin Hale', 1, 'Hawks'), (2, 'LU-2', 'Amy Zed', 1, 'Owls');"
        "INSERT INTO job_assignments (job_id, subject_id, stamp_value) VALUES (1, 1, 'LU-26-1'), "
        "(1, 2, 'LU-26-2');");
    if (!ok) return die(ok.error().chain());
    for (int i = 0; i < photos; ++i) {
      std::string name = "IMG_" + std::to_string(i) + ".jpg";
      fs::copy_file(source, dir / "ours" / name);
      fs::copy_file(source, dir / "direct" / name);
      if (!w->exec_params("INSERT INTO job_photos (job_id, file_path) VALUES (1, ?1)",
                          (dir / "ours" / name).string()))
        return die("insert photo");
      int64_t id = w->last_insert_rowid();
      if (!w->exec_params(
              "INSERT INTO photo_subjects (photo_id, subject_id) VALUES (?1, 1), (?1, 2)", id))
        return die("insert tags");
      ids.push_back(id);
    }
  }

  // The arguments the stamping gives ExifTool for these photos under the built-in set.
  const std::vector<std::string> direct_args = {
      "-overwrite_original",
      "-codedcharacterset=utf8",
      "-charset",
      "filename=utf8",
      "-sep",
      "; ",
      "-EXIF:UserComment=LU-26-2; LU-26-1",
      "-IPTC:Keywords=Amy Zed, Owls, Lindenhall; Robin Hale, Hawks, Lindenhall",
      "-XMP-iptcExt:PersonInImage=Amy Zed; Robin Hale"};
  Clock::duration ours{}, direct{};
  for (int round = 0; round < 2; ++round) {
    // Each side starts with the other's rewritten files on disk: left dirty, their writeback
    // fell on whichever side ran next (ratios swung 0.7-1.2 between runs).
    auto run_ours = [&]() -> bool {
      ::sync();
      auto t0 = Clock::now();
      for (int i = 0; i < photos; ++i)
        if (!quillmar::templates::stamp_photo_metadata(**pool, *exiftool, ids[i])) return false;
      ours += Clock::now() - t0;
      return true;
    };
    auto run_direct = [&]() -> bool {
      ::sync();
      auto t0 = Clock::now();
      quillmar::bench::KeptExiftool kept(*exiftool);
      for (int i = 0; i < photos; ++i) {
        auto args = direct_args;
        args.push_back((dir / "direct" / ("IMG_" + std::to_string(i) + ".jpg")).string());
        if (!kept.run(args)) return false;
      }
      direct += Clock::now() - t0;
      return true;
    };
    bool ok = round == 0 ? run_ours() && run_direct() : run_direct() && run_ours();
    if (!ok) return die("a stamping run failed");
  }
  std::printf("bench_stamp photos=%d size=%dx%d (two rounds)\n", photos, width, height);
  std::printf("  stamp_photo_metadata   total=%.0f ms  %.1f ms/photo\n", millis(ours),
              millis(ours) / (2 * photos));
  std::printf("  exiftool -execute each total=%.0f ms  %.1f ms/photo\n", millis(direct),
              millis(direct) / (2 * photos));
  std::printf("  ratio ours/direct = %.3f (target <= 1.20)\n", millis(ours) / millis(direct));
  fs::remove_all(dir);
  return 0;
}
