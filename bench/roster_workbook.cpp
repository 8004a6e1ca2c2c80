// Roster workbook export: 100,000 rows x 6 columns of short texts written by
// write_roster_workbook, against openpyxl's write-only workbook writing the same cells, in
// one run. Prints both times, their ratio (target <= 0.5) and the peak memory of each side,
// each measured in its own process (ours in a forked child that builds the rows and writes
// them; openpyxl's interpreter reading its own peak), with ours against openpyxl's.
//
//   bench_roster_workbook [rows=100000] [folder=$TMPDIR]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "platform/process.h"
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

  // Ours in a child of its own: the rows as the page sends them, then the write.
  const auto ours = quillmar::bench::in_child([&] {
    std::vector<std::string> header = {"Shortcode", "First", "Last", "Jersey", "Team", "Position"};
    std::vector<std::vector<std::string>> rows;
    rows.reserve(n);
    for (size_t i = 0; i < n; ++i)
      rows.push_back({"h" + std::to_string(i), "First" + std::to_string(i % 97),
                      "Last" + std::to_string(i % 89), std::to_string(i % 100),
                      "Team " + std::to_string(i % 7), "P" + std::to_string(i % 5)});
    auto start = Clock::now();
    auto written =
        quillmar::spreadsheet::write_roster_workbook((dir / "ours.xlsx").string(), header, rows);
    double ms = since(start);
    if (!written) {
      std::fprintf(stderr, "write failed: %s\n", written.error().chain().c_str());
      std::exit(1);
    }
    return ms;
  });

  auto start = Clock::now();
  auto py = quillmar::platform::run_process(
      "/usr/bin/python3", {"-c", std::string(kOpenpyxl) + quillmar::bench::kPythonPrintPeak,
                           (dir / "py.xlsx").string(), std::to_string(n)});
  double py_ms = since(start);
  if (!py || !py->success()) {
    std::fprintf(stderr, "openpyxl failed: %s\n",
                 py ? py->stderr_text.c_str() : py.error().chain().c_str());
    return 1;
  }
  const double py_peak = quillmar::bench::last_line_number(py->stdout_text);

  std::printf("rows=%zu cols=6\n", n);
  std::printf(
      "write_roster_workbook  %8.1f ms  peak %6.1f MiB (the rows held, written as they go; "
      "%.1f MiB resident at the start)\n",
      ours.value, ours.peak_mib, ours.base_mib);
  std::printf("openpyxl write_only    %8.1f ms  peak %6.1f MiB\n", py_ms, py_peak);
  std::printf("ratio ours/openpyxl    %8.2f  (target <= 0.50) %s\n", ours.value / py_ms,
              ours.value / py_ms <= 0.5 ? "ok" : "MISSED");
  quillmar::bench::print_peak_ratio("peak memory ours/openpyxl", ours.peak_mib, py_peak, "openpyxl",
                                    1.0);
  fs::remove_all(dir);
  return 0;
}
