// Roster rows: roster_rows_replace of 5,000 rows, then roster_rows_list, against the sqlite3
// shell running the same DELETE, 5,000 INSERTs in one transaction and the same SELECT on a
// copy of the file, in one run. Each side is timed as the best of several runs; the shell's
// figures include its start, measured alone and printed beside them.
//
//   bench_roster_rows [rows=5000] [runs=5] [folder=$TMPDIR]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "commands/roster/commands.h"
#include "db/pool.h"
#include "platform/process.h"

using namespace quillmar::commands;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using quillmar::Json;

// Wall time in fractional milliseconds, on a steady clock that changes to the system time do not
// disturb.
double since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Adds the quotes and escapes nothing, so `s` must hold no single quote. The generated codes,
// names, teams and numbers passed below have none.
std::string sql_text(const std::string& s) {
  return "'" + s + "'";
}

// Runs `sql` in the sqlite3 shell on `file`; answers the wall time in ms, or -1.
double shell(const fs::path& file, const std::string& sql) {
  // The clock starts before the process does, so the shell's start is part of the figure.
  auto start = Clock::now();
  quillmar::platform::ProcessOptions opts;
  // The SQL goes through standard input because 5,000 INSERTs come to about a megabyte, more than
  // Linux takes as one command-line argument.
  opts.stdin_text = sql;
  auto out = quillmar::platform::run_process("sqlite3", {"-batch", file.string()}, opts);
  double ms = since(start);
  if (!out || !out->success()) {
    std::fprintf(stderr, "sqlite3 failed: %s\n",
                 out ? out->stderr_text.substr(0, 300).c_str() : "cannot start");
    // No real time is negative, so the caller can tell a failure by the sign.
    return -1;
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 5000;
  // At least one run, or the best times would stay at their 1e18 start value.
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const fs::path base = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path();
  // mkdtemp replaces the six X in place, which is why the string is mutable and `dir` is taken
  // from it only afterwards.
  std::string tmpl = (base / "quillmar-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = tmpl;
  const fs::path file = dir / "harrowick-local.db";
  auto pool = quillmar::db::open_database(file);
  if (!pool) {
    std::fprintf(stderr, "open failed: %s\n", pool.error().chain().c_str());
    return 1;
  }
  (void)(*pool)->writer()->exec("INSERT INTO rosters (name) VALUES ('R')");

  // The loop builds the same rows twice, as JSON for the command and as SQL for the shell, so a
  // change to one needs the same change in the other. Row 13 is 'h13', 'Player 13', jersey '13',
  // 'Team 1', sort_index 3 in both.
  Json rows = Json::array();
  std::string inserts = "BEGIN;\nDELETE FROM roster_rows WHERE roster_id = 1;\n";
  for (int i = 0; i < n; ++i) {
    std::string code = "h" + std::to_string(i), name = "Player " + std::to_string(i);
    std::string team = "Team " + std::to_string(i % 4), jersey = std::to_string(i % 100);
    rows.push_back(Json{{"shortcode", code},
                        {"first_name", "Player"},
                        {"last_name", std::to_string(i)},
                        {"full_name", name},
                        {"jersey", jersey},
                        {"team", team},
                        {"prefix", ""},
                        {"suffix", ""},
                        {"sort_index", i % 10}});
    // Position, conf, league and custom_json are NULL here and left out of the JSON row.
    inserts +=
        "INSERT INTO roster_rows (roster_id, shortcode, first_name, last_name, full_name, "
        "jersey, position, team, conf, league, prefix, suffix, custom_json, sort_index) "
        "VALUES (1, " +
        sql_text(code) + ", 'Player', " + sql_text(std::to_string(i)) + ", " + sql_text(name) +
        ", " + sql_text(jersey) + ", NULL, " + sql_text(team) + ", NULL, NULL, '', '', NULL, " +
        std::to_string(i % 10) + ");\n";
  }
  inserts += "COMMIT;\n";
  const std::string select =
      "SELECT id, roster_id, shortcode, first_name, last_name, full_name, jersey, position, team, "
      "conf, league, prefix, suffix, custom_json, sort_index FROM roster_rows WHERE roster_id = 1 "
      "ORDER BY sort_index, team COLLATE NOCASE, full_name COLLATE NOCASE;\n";

  quillmar::AppPaths paths;
  paths.data_dir = dir;
  paths.cache_dir = dir / "cache";
  paths.temp_dir = dir / "tmp";
  quillmar::AppHandle app(paths);
  // The commands receive only the app through their context, so it must have the pool before the
  // first of them runs.
  app.manage(*pool);

  double replace_ms = 1e18, list_ms = 1e18;
  for (int r = 0; r < runs; ++r) {
    // The context, with its copy of all the rows, is made before the clock starts, so only the
    // command is timed.
    quillmar::commands::CommandContext replace("roster_rows_replace",
                                               Json{{"rosterId", 1}, {"rows", rows}}, app);
    auto start = Clock::now();
    auto done = quillmar::commands::cmd_roster_rows_replace(replace);
    replace_ms = std::min(replace_ms, since(start));
    if (!done) {
      std::fprintf(stderr, "replace failed: %s\n", done.error().outermost().c_str());
      return 1;
    }
    quillmar::commands::CommandContext list("roster_rows_list", Json{{"rosterId", 1}}, app);
    start = Clock::now();
    auto listed = quillmar::commands::cmd_roster_rows_list(list);
    list_ms = std::min(list_ms, since(start));
    // Exactly n rows must come back after every run: a replace that failed to delete the old rows
    // would show 2n on the second.
    if (!listed || listed->size() != static_cast<size_t>(n)) {
      std::fprintf(stderr, "list failed\n");
      return 1;
    }
  }
  // Everything into the main file, so a plain copy holds it.
  (void)(*pool)->writer()->exec("PRAGMA wal_checkpoint(TRUNCATE)");

  // Copied after the runs above, so it already holds n rows and each shell replace deletes n
  // before inserting n.
  const fs::path copy = dir / "copy.db";
  fs::copy_file(file, copy);
  double start_ms = 1e18, shell_replace = 1e18, shell_select = 1e18;
  for (int r = 0; r < runs; ++r) {
    // Run in this order, one after the other, so the SELECT reads the rows that the INSERTs have
    // just written.
    double s = shell(copy, "SELECT 1;\n"), w = shell(copy, inserts), q = shell(copy, select);
    // Checked before the minima, where a -1 would win and spoil the ratio.
    if (s < 0 || w < 0 || q < 0) return 1;
    start_ms = std::min(start_ms, s);
    shell_replace = std::min(shell_replace, w);
    shell_select = std::min(shell_select, q);
  }

  std::printf("rows=%d best of %d runs (sqlite3 shell start alone: %.1f ms)\n", n, runs, start_ms);
  // The shell's start is not subtracted: 60 ms against 40 ms prints 1.50 even if 5 of the 40 were
  // start. The targets are only printed, and a missed one does not change the exit code.
  std::printf(
      "roster_rows_replace %8.1f ms   shell DELETE+INSERTs+COMMIT %8.1f ms   ratio %.2f "
      "(target <= 2)\n",
      replace_ms, shell_replace, replace_ms / shell_replace);
  std::printf(
      "roster_rows_list    %8.1f ms   shell SELECT               %8.1f ms   ratio %.2f "
      "(target <= 1.5)\n",
      list_ms, shell_select, list_ms / shell_select);
  // The database, its copy and the app's cache and temp paths all lie under this one folder.
  fs::remove_all(dir);
  return 0;
}
