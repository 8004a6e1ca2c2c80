// Start-up cost of the database: open_database on a fresh file (all 41 migration steps), and
// on a current file (no step). Prints one line per case with min, median and max over runs.
//
//   bench_db_open [runs=20] [folder=$TMPDIR]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/pool.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void report(const char* name, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-28s runs=%zu min=%.1f ms median=%.1f ms max=%.1f ms\n", name, ms.size(),
              ms.front(), ms[ms.size() / 2], ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
  std::string tmpl = (base / "quillmar-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = tmpl;

  std::vector<double> fresh, current;
  for (int i = 0; i < runs; ++i) {
    const fs::path file = dir / ("run-" + std::to_string(i)) / "harrowick-local.db";
    auto start = Clock::now();
    auto pool = quillmar::db::open_database(file);
    fresh.push_back(millis(Clock::now() - start));
    if (!pool) {
      std::fprintf(stderr, "open failed: %s\n", pool.error().chain().c_str());
      return 1;
    }
    pool->reset();  // close, as the program would at exit

    start = Clock::now();
    auto again = quillmar::db::open_database(file);
    current.push_back(millis(Clock::now() - start));
    if (!again) {
      std::fprintf(stderr, "reopen failed: %s\n", again.error().chain().c_str());
      return 1;
    }
  }
  report("fresh database (41 steps)", fresh);
  report("current database (0 steps)", current);
  std::printf("target: fresh database under 100 ms\n");

  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
