// The photo index on generated files, against ExifTool alone in the same run:
// - index_folder over N JPEGs with XMP values vs one `exiftool -j -G1` run with the five index
//   tags over the same files, medians of three alternating rounds;
// - an unchanged re-index of R files (every row current);
// - search_index with `anywhere` set over S rows, median of several runs;
// - search_photos with a metadata field vs its ExifTool read alone.
//
//   bench_index [files=2000] [reindex_files=10000] [rows=100000]

#include <cstdlib>

#include "bench_util.h"
#include "commands/browse/photo_search.h"
#include "commands/metadata/index_search.h"
#include "db/transaction.h"
#include "exif/exiftool_read.h"
#include "processing/folder_index.h"
#include "store/photo_index.h"

namespace {

using namespace quillmar;
using namespace quillmar::commands;
using namespace quillmar::bench;
namespace fs = std::filesystem;

bool run(const std::string& program, const std::vector<std::string>& args) {
  auto out = platform::run_process(program, args);
  if (!out || !out->success()) {
    std::fprintf(stderr, "%s failed: %s\n", program.c_str(), out ? out->stderr_text.c_str() : "");
    return false;
  }
  return true;
}

// `count` copies of `model`, 100 per folder.
void copies(const fs::path& model, const fs::path& tree, int count) {
  for (int i = 0; i < count; ++i) {
    fs::path folder = tree / fmt::format("d{:03}", i / 100);
    fs::create_directories(folder);
    fs::copy_file(model, folder / fmt::format("IMG_{:05}.jpg", i));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int reindex_files = argc > 2 ? std::atoi(argv[2]) : 10000;
  const int rows = argc > 3 ? std::atoi(argv[3]) : 100000;
  ScratchDir work;
  BenchApp app(work.path());
  const fs::path model = work.path() / "model.jpg";
  if (!run("vips", {"black", model.string(), "64", "48", "--bands", "3"}) ||
      !run("exiftool",
           {"-q", "-overwrite_original", "-XMP-iptcExt:PersonInImage=Anna Smith",
            "-XMP-iptcExt:PersonInImage=Bo Lind", "-XMP-dc:Subject=goal", "-XMP-dc:Title=Final",
            "-XMP-photoshop:Headline=Cup", "-XMP-dc:Description=Day two",
            "-DateTimeOriginal=2024:05:06 07:08:09", "--", model.string()}))
    return 1;
  auto exiftool = platform::find_on_path("exiftool");
  if (!exiftool) return 1;

  // index_folder vs ExifTool alone: three rounds, each on fresh copies, the order swapped every
  // round, and the median of each side (one timing each swings with a shared machine's load).
  // The anchor reads the same tags of the same files in one batch call: one ExifTool start, as
  // a user running it on the folder would pay (ours keeps its ExifTool running).
  std::vector<double> ours_ms, anchor_ms;
  for (int round = 0; round < 3; ++round) {
    const fs::path dir = work.path() / fmt::format("tree{}", round);
    copies(model, dir, files);
    auto time_ours = [&] {
      auto t0 = Clock::now();
      auto indexed = processing::index_tree(*app.pool, *exiftool, dir.string(), {});
      ours_ms.push_back(millis(Clock::now() - t0));
      return indexed && indexed->indexed == files;
    };
    auto time_anchor = [&] {
      std::vector<std::string> args = {"-j", "-G1", "-charset", "filename=utf8", "-sep", ", "};
      for (const char* tag : store::kIndexTags) args.push_back(std::string("-") + tag);
      args.push_back("--");
      for (const auto& e : processing::scan_photo_files(dir.string(), true))
        args.push_back(e.file_path);
      auto t0 = Clock::now();
      bool ran = run(exiftool->string(), args);
      anchor_ms.push_back(millis(Clock::now() - t0));
      return ran;
    };
    if (!(round % 2 == 0 ? time_ours() && time_anchor() : time_anchor() && time_ours())) return 1;
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  double ours = median(ours_ms), anchor = median(anchor_ms);
  const fs::path tree = work.path() / "tree0";
  auto entries = processing::scan_photo_files(tree.string(), true);
  print_ratio(fmt::format("index_folder, {} files", files), ours, anchor, "exiftool", 1.15);

  // search_photos with a metadata field vs its one ExifTool run: three rounds, the order
  // swapped every round, the median of each side (one ExifTool-bound timing each swung 1.0-1.3).
  commands::SearchQuery query;
  query.persons = "smith";
  std::vector<std::string> paths;
  for (const auto& e : entries) paths.push_back(e.file_path);
  std::vector<double> search_ms, read_ms;
  auto time_search = [&] {
    auto t0 = Clock::now();
    auto found = commands::search_photo_files(*app.pool, {tree.string()}, query,
                                              [&]() -> Result<fs::path> { return *exiftool; });
    search_ms.push_back(millis(Clock::now() - t0));
    return found && found->size() == static_cast<size_t>(std::min(files, 2000));
  };
  auto time_read = [&] {
    auto t0 = Clock::now();
    bool read =
        exif::exiftool_read_json(*exiftool, paths, {"XMP-iptcExt:PersonInImage"}).has_value();
    read_ms.push_back(millis(Clock::now() - t0));
    return read;
  };
  for (int round = 0; round < 3; ++round)
    if (!(round % 2 == 0 ? time_search() && time_read() : time_read() && time_search())) return 1;
  ours = median(search_ms);
  anchor = median(read_ms);
  print_ratio("search_photos persons", ours, anchor, "exiftool", 1.2);

  // An unchanged re-index: every file's row is current.
  const fs::path big = work.path() / "big";
  copies(model, big, reindex_files);
  if (!processing::index_tree(*app.pool, *exiftool, big.string(), {})) return 1;
  auto t = Clock::now();
  auto again = processing::index_tree(*app.pool, *exiftool, big.string(), {});
  double rescan = millis(Clock::now() - t);
  if (!again || again->skipped_unchanged != reindex_files) return 1;
  std::printf("%-36s %8.2f ms (target <= 1000 ms) %s\n",
              fmt::format("unchanged re-index, {} files", reindex_files).c_str(), rescan,
              rescan <= 1000 ? "ok" : "MISSED");

  // search_index over many rows.
  {
    auto writer = app.pool->writer();
    auto tx = db::Transaction::begin(*writer);
    if (!tx) return 1;
    for (int i = 0; i < rows; ++i) {
      store::IndexedPhoto p{
          fmt::format("/photos/d{:03}/IMG_{:06}.jpg", i / 1000, i),
          "",
          1700000000 + i,
          1000,
          std::nullopt,
          {fmt::format("Person {}", i % 5000), "goal, net", "Title", std::nullopt, std::nullopt}};
      if (!store::upsert_photo_index_row(*writer, p)) return 1;
    }
    if (!tx->commit()) return 1;
  }
  commands::IndexQuery iq;
  iq.anywhere = "person 42";
  double p50 = median_ms(9, [&] { (void)commands::search_photo_index(*app.pool, iq); });
  std::printf("%-36s %8.2f ms (target <= 100 ms) %s\n",
              fmt::format("search_index anywhere, {} rows p50", rows).c_str(), p50,
              p50 <= 100 ? "ok" : "MISSED");
  return 0;
}
