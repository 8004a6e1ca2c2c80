// Roster files: a 50,000-row x 12-column workbook made by openpyxl, read by roster_import_read
// against openpyxl's read-only load iterating the same sheet; the same rows written by
// rosters_export_xlsx against openpyxl's write-only workbook; and rosters_export_tsv of them.
// Prints each figure, the ratios against their targets and the peak memory of each side.
//
//   bench_roster_files [rows=50000]

#include <sys/resource.h>

#include <cstdlib>

#include "bench_util.h"
#include "commands/roster/commands.h"
#include "commands/roster/import_rows.h"

using namespace quillmar;
using namespace quillmar::bench;

namespace {

constexpr const char* kMake = R"PY(
import sys
from openpyxl import Workbook
n = int(sys.argv[2])
wb = Workbook(write_only=True)
ws = wb.create_sheet("Roster")
ws.append(["Shortcode", "Name", "First", "Last", "Jersey", "Position", "Team", "Conf",
           "League", "Prefix", "Suffix", "Notes"])
for i in range(n):
    ws.append(["h%d" % i, "Player %d" % i, "First%d" % (i % 97), "Last%d" % (i % 89), i % 100,
               "P%d" % (i % 5), "Team %d" % (i % 7), "C%d" % (i % 3), "L1", "A", "Jr",
               "note %d" % (i * 7)])
wb.save(sys.argv[1])
)PY";

// Prints its own time of the work, without interpreter start-up.
constexpr const char* kRead = R"PY(
import sys, time
from openpyxl import load_workbook
t = time.perf_counter()
wb = load_workbook(sys.argv[1], read_only=True)
n = 0
for row in wb.worksheets[0].iter_rows(values_only=True):
    n += len(row)
print((time.perf_counter() - t) * 1000.0)
)PY";

constexpr const char* kWrite = R"PY(
import sys, time, json
from openpyxl import Workbook
header, rows = json.load(open(sys.argv[2]))
t = time.perf_counter()
wb = Workbook(write_only=True)
ws = wb.create_sheet()
ws.append(header)
for r in rows:
    ws.append(r)
wb.save(sys.argv[1])
print((time.perf_counter() - t) * 1000.0)
)PY";

double python_ms(const std::vector<std::string>& args) {
  auto out = run_process("/usr/bin/python3", args);
  if (!out || !out->success()) {
    std::fprintf(stderr, "python3 failed (is python3-openpyxl installed?): %s\n",
                 out ? out->stderr_text.c_str() : out.error().chain().c_str());
    std::exit(1);
  }
  return std::strtod(out->stdout_text.c_str(), nullptr);
}

double peak_mib(int who) {
  struct rusage u {};
  getrusage(who, &u);
  return u.ru_maxrss / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50000;
  ScratchDir dir;
  BenchApp app(dir.path());
  const std::string book = (dir.path() / "roster.xlsx").string();
  python_ms({"-c", kMake, book, std::to_string(n)});

  Json imported;
  double import_ms = median_ms(3, [&] {
    CommandContext ctx("roster_import_read", Json{{"path", book}}, *app.app);
    auto r = roster::cmd_roster_import_read(ctx);
    if (!r) {
      std::fprintf(stderr, "import: %s\n", r.error().chain().c_str());
      std::exit(1);
    }
    imported = std::move(*r);
  });
  double ours_import_peak = peak_mib(RUSAGE_SELF);
  double openpyxl_read_ms = python_ms({"-c", kRead, book});

  // The export gets the same cells as texts, as the page sends them.
  Json header = Json::array({"Shortcode", "Name", "First", "Last", "Jersey", "Position", "Team",
                             "Conf", "League", "Prefix", "Suffix", "Notes"});
  Json rows = Json::array();
  for (const auto& row : imported["rows"]) {
    Json cells = Json::array();
    for (const char* role : roster::kImportRoles)
      cells.push_back(row[role].is_null() ? "" : row[role].get<std::string>());
    cells.push_back("note");
    rows.push_back(std::move(cells));
  }
  const std::string layout = (dir.path() / "rows.json").string();
  {
    FILE* f = std::fopen(layout.c_str(), "w");
    std::string text = Json::array({header, rows}).dump();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  auto args = [&](const char* name) {
    return Json{{"path", (dir.path() / name).string()}, {"header", header}, {"rows", rows}};
  };
  double xlsx_ms = median_ms(3, [&] {
    app.call(roster::cmd_rosters_export_xlsx, "rosters_export_xlsx", args("ours.xlsx"));
  });
  double tsv_ms = median_ms(
      5, [&] { app.call(roster::cmd_rosters_export_tsv, "rosters_export_tsv", args("ours.tsv")); });
  double ours_peak = peak_mib(RUSAGE_SELF);
  double openpyxl_write_ms = python_ms({"-c", kWrite, (dir.path() / "py.xlsx").string(), layout});

  std::printf("rows=%zu cols=12 (imported %zu rows)\n", n, imported["rows"].size());
  print_ratio("import xlsx vs openpyxl read_only", import_ms, openpyxl_read_ms, "openpyxl", 0.5);
  print_ratio("export xlsx vs openpyxl write_only", xlsx_ms, openpyxl_write_ms, "openpyxl", 1.0);
  std::printf("%-36s ours=%8.2f ms  (target < 100 ms) %s\n", "export tsv", tsv_ms,
              tsv_ms < 100 ? "ok" : "MISSED");
  std::printf(
      "peak memory: ours %.1f MiB after import, %.1f MiB after exports; python children "
      "%.1f MiB\n",
      ours_import_peak, ours_peak, peak_mib(RUSAGE_CHILDREN));
  return 0;
}
