// Figures for the ratings commands against plain ExifTool runs, in one run:
//   bench_ratings [SET_COUNT] [IMPORT_COUNT]     (defaults 200 and 2000; SET_COUNT >= 1)
// Setting a rating on SET_COUNT JPEGs vs one `exiftool -overwrite_original -XMP-xmp:Rating=3`
// over all of them (the two sides alternate which runs first over three rounds); the database
// part alone; the import of IMPORT_COUNT files vs `exiftool -j -G1` of the same three tags in
// chunks of 200.

#include "commands/browse/ratings.h"

#include <fstream>

#include "bench_util.h"
#include "image/image.h"

using namespace quillmar;
using namespace quillmar::commands;
namespace fs = std::filesystem;

namespace {

void sh(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

std::vector<std::string> make_photos(const fs::path& dir, int count) {
  fs::create_directories(dir);
  auto img = image::image_from_rgb8({64, 48, std::vector<uint8_t>(64 * 48 * 3, 128)});
  auto jpeg = image::encode_jpeg(*img, 85);
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    fs::path p = dir / fmt::format("IMG_{:05}.jpg", i);
    std::ofstream(p, std::ios::binary) << *jpeg;
    paths.push_back(p.string());
  }
  return paths;
}

}  // namespace

int main(int argc, char** argv) {
  const int set_count = argc > 1 ? std::atoi(argv[1]) : 200;
  const int import_count = argc > 2 ? std::atoi(argv[2]) : 2000;
  bench::ScratchDir dir;
  bench::BenchApp app(dir.path());

  auto ours_set = make_photos(dir.path() / "ours", set_count);
  auto theirs_set = make_photos(dir.path() / "theirs", set_count);
  std::vector<double> ours_runs, anchor_runs;
  for (int round = 0; round < 3; ++round) {
    auto run_ours = [&] {
      ours_runs.push_back(bench::median_ms(1, [&] {
        app.call(commands::cmd_ratings_set_rating_batch, "ratings_set_rating_batch",
                 Json{{"paths", ours_set}, {"rating", 3 + round}});
      }));
    };
    auto run_anchor = [&] {
      anchor_runs.push_back(bench::median_ms(1, [&] {
        sh(fmt::format("exiftool -q -overwrite_original -XMP-xmp:Rating={} '{}'/*.jpg", 3 + round,
                       (dir.path() / "theirs").string()));
      }));
    };
    if (round % 2 == 0) {
      run_ours();
      run_anchor();
    } else {
      run_anchor();
      run_ours();
    }
  }
  std::sort(ours_runs.begin(), ours_runs.end());
  std::sort(anchor_runs.begin(), anchor_runs.end());
  bench::print_ratio(fmt::format("set rating, {} JPEGs", set_count), ours_runs[1], anchor_runs[1],
                     "exiftool one call", 1.3);
  double db_ms = bench::median_ms(5, [&] {
    auto w = app.pool->writer();
    (void)quillmar::store::store_rating(*w, ours_set, 4);
  });
  std::printf("%-36s ours=%8.2f ms  (target <= 50 ms for 500 paths) %s\n",
              "set rating, database part", db_ms, db_ms <= 50 ? "ok" : "MISSED");

  // The files to import carry a rating, a colour class and a label word, so that the import
  // stores a row for each.
  const fs::path tagged = dir.path() / "tagged.jpg";
  fs::copy_file(ours_set.front(), tagged);
  sh("exiftool -q -overwrite_original -XMP-xmp:Rating=4 -XMP:ColorClass=2 -XMP-xmp:Label=Red '" +
     tagged.string() + "'");
  fs::create_directories(dir.path() / "import");
  std::vector<std::string> imports;
  for (int i = 0; i < import_count; ++i) {
    fs::path p = dir.path() / "import" / fmt::format("IMG_{:05}.jpg", i);
    fs::copy_file(tagged, p);
    imports.push_back(p.string());
  }
  auto import_ours = [&] {
    app.call(commands::cmd_ratings_import_from_xmp, "ratings_import_from_xmp",
             Json{{"paths", imports}});
  };
  auto import_anchor = [&] {
    for (size_t start = 0; start < imports.size(); start += 200) {
      std::string line = "exiftool -j -G1 -XMP-xmp:Rating '-XMP:ColorClass#' -XMP-xmp:Label";
      for (size_t i = start; i < std::min(imports.size(), start + 200); ++i)
        line += " '" + imports[i] + "'";
      sh(line + " >/dev/null");
    }
  };
  // One untimed pass warms the file cache for both; then three alternating runs of each, so a
  // change in the machine's load falls on both alike.
  import_anchor();
  ours_runs.clear();
  anchor_runs.clear();
  for (int run = 0; run < 3; ++run) {
    ours_runs.push_back(bench::median_ms(1, import_ours));
    anchor_runs.push_back(bench::median_ms(1, import_anchor));
  }
  std::sort(ours_runs.begin(), ours_runs.end());
  std::sort(anchor_runs.begin(), anchor_runs.end());
  bench::print_ratio(fmt::format("import, {} files", import_count), ours_runs[1], anchor_runs[1],
                     "exiftool -j chunks", 1.1);
  return 0;
}
