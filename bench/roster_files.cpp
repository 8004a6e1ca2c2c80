// Roster files: a 50,000-row x 12-column workbook made by openpyxl, read by roster_import_read
// against openpyxl's read-only load iterating the same sheet; the same rows written by
// rosters_export_xlsx against openpyxl's write-only workbook; and rosters_export_tsv of them.
// Prints each figure, the ratios against their targets and the peak memory of each side, each
// measured in its own process: ours in a forked child running one import (and one export),
// openpyxl's interpreter reading its own peak; ours against openpyxl's (target <= 1.0).
//
//   bench_roster_files [rows=50000]

#include <cstdlib>

#include "bench_util.h"
#include "commands/roster/commands.h"
#include "commands/roster/import_rows.h"

using namespace quillmar;
using namespace quillmar::commands;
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

struct PythonRun {
  double ms = 0;        // the first line: the script's own time of the work
  double peak_mib = 0;  // the last line: the interpreter's own peak
};

PythonRun python(const char* script, std::vector<std::string> args) {
  args.insert(args.begin(), {"-c", std::string(script) + kPythonPrintPeak});
  auto out = platform::run_process("/usr/bin/python3", args);
  if (!out || !out->success()) {
    std::fprintf(stderr, "python3 failed (is python3-openpyxl installed?): %s\n",
                 out ? out->stderr_text.c_str() : out.error().chain().c_str());
    std::exit(1);
  }
  return {std::strtod(out->stdout_text.c_str(), nullptr), last_line_number(out->stdout_text)};
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50000;
  ScratchDir dir;
  BenchApp app(dir.path());
  const std::string book = (dir.path() / "roster.xlsx").string();
  python(kMake, {book, std::to_string(n)});

  std::string imported_text;
  auto import_once = [&] {
    commands::CommandContext ctx("roster_import_read", Json{{"path", book}}, *app.app);
    auto r = commands::cmd_roster_import_read(ctx);
    if (!r) {
      std::fprintf(stderr, "import: %s\n", r.error().chain().c_str());
      std::exit(1);
    }
    imported_text = std::move(r->text);
  };
  // One import alone in a child, for its peak, before this process holds any rows.
  const auto import_child = in_child([&] {
    import_once();
    return 0.0;
  });
  double import_ms = median_ms(3, import_once);
  const auto openpyxl_read = python(kRead, {book});
  Json imported = parse_json(imported_text).value();
  imported_text = std::string();

  // The export gets the same cells as texts, as the page sends them.
  Json header = Json::array({"Shortcode", "Name", "First", "Last", "Jersey", "Position", "Team",
                             "Conf", "League", "Prefix", "Suffix", "Notes"});
  Json rows = Json::array();
  for (const auto& row : imported["rows"]) {
    Json cells = Json::array();
    for (const char* role : commands::kImportRoles)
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
    app.call(commands::cmd_rosters_export_xlsx, "rosters_export_xlsx", args("ours.xlsx"));
  });
  // The arguments of each run are made before the clock starts: copying 600,000 cells of JSON
  // took as long as the export itself.
  std::vector<Json> tsv_args;
  for (int i = 0; i < 5; ++i) tsv_args.push_back(args("ours.tsv"));
  size_t tsv_run = 0;
  double tsv_ms = median_ms(5, [&] {
    app.call(commands::cmd_rosters_export_tsv, "rosters_export_tsv",
             std::move(tsv_args[tsv_run++]));
  });
  tsv_args.clear();
  // One export alone in a child: it starts with the rows this process holds, as openpyxl's
  // script holds the rows it loads.
  const size_t imported_rows = imported["rows"].size();
  imported = Json();
  const auto export_child = in_child([&] {
    Json moved = {{"path", (dir.path() / "child.xlsx").string()}, {"header", header}};
    moved["rows"] = std::move(rows);
    app.call(commands::cmd_rosters_export_xlsx, "rosters_export_xlsx", std::move(moved));
    return 0.0;
  });
  const auto openpyxl_write = python(kWrite, {(dir.path() / "py.xlsx").string(), layout});

  std::printf("rows=%zu cols=12 (imported %zu rows)\n", n, imported_rows);
  print_ratio("import xlsx vs openpyxl read_only", import_ms, openpyxl_read.ms, "openpyxl", 0.5);
  print_ratio("export xlsx vs openpyxl write_only", xlsx_ms, openpyxl_write.ms, "openpyxl", 1.0);
  std::printf("%-36s ours=%8.2f ms  (target < 100 ms) %s\n", "export tsv", tsv_ms,
              tsv_ms < 100 ? "ok" : "MISSED");
  print_peak_ratio("peak memory, import", import_child.peak_mib, openpyxl_read.peak_mib, "openpyxl",
                   1.0);
  print_peak_ratio("peak memory, export xlsx", export_child.peak_mib, openpyxl_write.peak_mib,
                   "openpyxl", 1.0);
  std::printf("%-36s import child started at %.1f MiB, export child at %.1f MiB\n", "",
              import_child.base_mib, export_child.base_mib);
  return 0;
}
