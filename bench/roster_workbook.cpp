// Roster workbook export: 100,000 rows x 6 columns of short texts written by
// write_roster_workbook, against openpyxl's write-only workbook writing the same cells, in
// one run. Prints both times, their ratio (target <= 0.5) and the peak memory of each.
//
//   bench_roster_workbook [rows=100000] [folder=$TMPDIR]

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/process.h"
#include "spreadsheet/xlsx_writer.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* kOpenpyxl = R"PY(
import sys
from openpyxl import Workbook
n = int(sys.argv[2])
wb = Workbook(write_only=True)
ws = wb.create_sheet()
ws.append(["Shortcode", "First", "Last", "Jersey", "Team", "Position"])
for i in range(n):
    ws.append(["h%d" % i, "First%d" % (i % 97), "Last%d" % (i % 89), str(i % 100), "Team %d" % (i % 7), "P%d" % (i % 5)])
wb.save(sys.argv[1])
)PY";

double since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
  std::string tmpl = (base / "quillmar-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = tmpl;

  std::vector<std::string> header = {"Shortcode", "First", "Last", "Jersey", "Team", "Position"};
  std::vector<std::vector<std::string>> rows;
  rows.reserve(n);
  for (size_t i = 0; i < n; ++i)
    rows.push_back({"h" + std::to_string(i), "First" + std::to_string(i % 97),
                    "Last" + std::to_string(i % 89), std::to_string(i % 100),
                    "Team " + std::to_string(i % 7), "P" + std::to_string(i % 5)});

  auto start = Clock::now();
  auto ours =
      quillmar::spreadsheet::write_roster_workbook((dir / "ours.xlsx").string(), header, rows);
  double ours_ms = since(start);
  if (!ours) {
    std::fprintf(stderr, "write failed: %s\n", ours.error().chain().c_str());
    return 1;
  }
  struct rusage self {};
  getrusage(RUSAGE_SELF, &self);

  start = Clock::now();
  auto py = quillmar::run_process("/usr/bin/python3",
                                  {"-c", kOpenpyxl, (dir / "py.xlsx").string(), std::to_string(n)});
  double py_ms = since(start);
  if (!py || !py->success()) {
    std::fprintf(stderr, "openpyxl failed: %s\n",
                 py ? py->stderr_text.c_str() : py.error().chain().c_str());
    return 1;
  }
  struct rusage child {};
  getrusage(RUSAGE_CHILDREN, &child);

  std::printf("rows=%zu cols=6\n", n);
  std::printf("write_roster_workbook  %8.1f ms  peak %6.1f MiB (whole workbook held)\n", ours_ms,
              self.ru_maxrss / 1024.0);
  std::printf("openpyxl write_only    %8.1f ms  peak %6.1f MiB\n", py_ms, child.ru_maxrss / 1024.0);
  std::printf("ratio ours/openpyxl    %8.2f  (target <= 0.50)\n", ours_ms / py_ms);
  fs::remove_all(dir);
  return 0;
}
