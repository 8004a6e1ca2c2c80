// Catalogue reads on a large catalogue: a generated database of N assets (rows only; 1.3
// file instances per asset on three volumes, a thumb and a preview row each), then p50/p95
// of catalog_list pages of 200 with and without a text filter and with a folder filter,
// catalog_folders, catalog_subfolders and catalog_stats, each on a read-only connection.
//
//   bench_catalog_list [assets=100000] [runs=30] [folder=$TMPDIR]
//
// Each case runs twice: the plain statements on the schema as migrated, then the program's
// own forms with its read indexes; the p50 of both, their ratio and the target are printed.
// BENCH_KEEP=1 keeps the generated database.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "catalog_seed.h"
#include "commands/catalog/folders.h"
#include "commands/catalog/list.h"
#include "commands/catalog/stats.h"
#include "db/pool.h"
#include "db/read_indexes.h"
#include "db/transaction.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace quillmar;
using namespace quillmar::commands;

// The floating-point duration keeps fractions of a millisecond: 1500 microseconds gives 1.5, not
// 1.
double millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, so such an argument becomes 1 here, not the
  // default. At least one run also keeps the list of timings from being empty when its median is
  // taken.
  const int assets = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
  const fs::path base = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path();
  // mkdtemp overwrites the six X in this buffer, so the string must be writable and is the
  // folder's real name only after the call.
  std::string tmpl = (base / "quillmar-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = tmpl;

  auto pool = db::open_database(dir / "harrowick-local.db");
  if (!pool) {
    std::fprintf(stderr, "open failed: %s\n", pool.error().chain().c_str());
    return 1;
  }
  // Started after the open, so the printed time covers the fill but not the migrations.
  auto start = Clock::now();
  {
    auto writer = (*pool)->writer();
    if (auto filled = bench::fill_catalog(*writer, assets); !filled) {
      std::fprintf(stderr, "fill failed: %s\n", filled.error().chain().c_str());
      return 1;
    }
  }
  std::printf("catalogue of %d assets generated in %.0f ms\n", assets,
              millis(Clock::now() - start));

  // The fixed seed makes runs with the same arguments draw the same offsets.
  std::mt19937 rng(7);
  using Case = std::function<Result<Json>(db::Connection&, catalog::QueryForm)>;
  auto time_case = [&](const Case& fn, catalog::QueryForm form, size_t& rows) {
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
      // The reader is taken before the clock starts, so getting a connection is not counted in the
      // query's time.
      auto reader = (*pool)->reader();
      auto t0 = Clock::now();
      auto out = fn(*reader, form);
      ms.push_back(millis(Clock::now() - t0));
      if (!out) {
        std::fprintf(stderr, "failed: %s\n", out.error().chain().c_str());
        std::exit(1);
      }
      rows = out->size();
    }
    std::sort(ms.begin(), ms.end());
    // The middle of the sorted times; with an even count it is the upper of the two, so 30 runs
    // give index 15, the 16th fastest.
    return ms[ms.size() / 2];
  };
  auto list_page = [&](std::optional<std::string> text, bool folder, bool deep_offset) {
    // The returned function outlives this call, so the arguments are copied into it. The generator
    // is held by reference so that each run moves it on and gets a new offset.
    return [=, &rng](db::Connection& conn, catalog::QueryForm form) {
      commands::CatalogFilter f;
      f.text = text;
      if (folder) {
        f.folder_volume_id = 1;
        f.folder = "2019";
      }
      f.limit = 200;
      // With 100000 assets the offset is 0 to 99799, so a full page still lies ahead. With 200
      // assets or fewer the divisor is held at 1 and the offset is 0.
      f.offset = deep_offset ? static_cast<int64_t>(rng() % std::max(1, assets - 200)) : 0;
      return commands::catalog_list_rows(conn, f, form);
    };
  };
  struct Named {
    std::string name;
    Case run;
    // Compared with the indexed p50 only; the plain time has no target.
    double target_ms;
  };
  // catalog_stats ignores the form, so only the indexes present can make its two passes differ.
  const std::vector<Named> cases = {
      {"catalog_list page 200, first page", list_page(std::nullopt, false, false), 30},
      {"catalog_list page 200, random offset", list_page(std::nullopt, false, true), 30},
      {"catalog_list page 200, text \"img_0\"", list_page("img_0", false, false), 30},
      {"catalog_list page 200, text \"player 7\"", list_page("player 7", false, false), 30},
      {"catalog_list page 200, folder 2019 on vol 1", list_page(std::nullopt, true, false), 30},
      {"catalog_folders",
       [](db::Connection& c, catalog::QueryForm form) {
         return commands::catalog_folders(c, form);
       },
       30},
      {"catalog_subfolders parent \"\"",
       [](db::Connection& c, catalog::QueryForm form) {
         return commands::catalog_subfolders(c, 1, "", form);
       },
       30},
      {"catalog_subfolders parent \"2019\"",
       [](db::Connection& c, catalog::QueryForm form) {
         return commands::catalog_subfolders(c, 1, "2019", form);
       },
       30},
      {"catalog_stats",
       [](db::Connection& c, catalog::QueryForm) { return commands::catalog_stats(c); }, 20},
  };

  // Without the additions: the plain statements on the schema as migrated.
  {
    auto writer = (*pool)->writer();
    // The indexes are already there after the open. A drop that fails ends the run, since the
    // plain times would then be taken with an index in place.
    for (const auto& index : db::kReadIndexes)
      if (auto dropped = writer->exec("DROP INDEX " + std::string(index.name)); !dropped) {
        std::fprintf(stderr, "drop failed: %s\n", dropped.error().chain().c_str());
        return 1;
      }
  }
  std::vector<double> plain;
  std::vector<size_t> plain_rows(cases.size());
  // The whole plain pass must end before the indexes are made again. Times are added in case
  // order, so plain[i] belongs to cases[i] below.
  for (size_t i = 0; i < cases.size(); ++i)
    plain.push_back(time_case(cases[i].run, catalog::QueryForm::Plain, plain_rows[i]));
  {
    auto writer = (*pool)->writer();
    if (auto made = db::create_read_indexes(*writer); !made) {
      std::fprintf(stderr, "index failed: %s\n", made.error().chain().c_str());
      return 1;
    }
  }
  std::printf("%-44s %6s %12s %12s %7s %s\n", "case (p50)", "rows", "plain", "with additions",
              "ratio", "target");
  for (size_t i = 0; i < cases.size(); ++i) {
    size_t rows = 0;
    double fast = time_case(cases[i].run, catalog::QueryForm::Indexed, rows);
    // The divisor is at least 0.01 ms, which keeps the ratio finite: 5 ms against 0.004 ms prints
    // 500.0x. A missed target is only printed and leaves the exit code at 0.
    std::printf("%-44s %6zu %9.1f ms %9.1f ms %6.1fx <= %.0f ms %s\n", cases[i].name.c_str(), rows,
                plain[i], fast, plain[i] / std::max(fast, 0.01), cases[i].target_ms,
                fast <= cases[i].target_ms ? "met" : "MISSED");
  }

  // Lets go of the pool before the folder holding its database is removed.
  pool->reset();
  // Only the variable's presence counts, so BENCH_KEEP=0 keeps the folder too.
  if (std::getenv("BENCH_KEEP")) {
    std::printf("kept %s\n", dir.c_str());
    return 0;
  }
  std::error_code ec;
  // With the error code passed in, a failed removal does not throw and the bench still ends with
  // 0.
  fs::remove_all(dir, ec);
  return 0;
}
