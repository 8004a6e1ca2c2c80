// Effective roster lookups: 10,000 bindings, each on a top folder; 10,000 queries 12 levels
// deep whose only binding is at the top, so each walk makes 12 probes. Against the sqlite3
// shell running the same 12 primary-key SELECTs per path on a copy of the file, in one run.
//
//   bench_folder_walk [paths=10000] [folder=$TMPDIR]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/roster/commands.h"
#include "commands/roster/folder_path.h"
#include "db/pool.h"
#include "platform/process.h"

using namespace quillmar::commands;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using quillmar::Json;

double since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 10000;
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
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
  {
    auto w = (*pool)->writer();
    (void)w->exec("INSERT INTO rosters (name) VALUES ('R'); BEGIN");
    for (int i = 0; i < n; ++i)
      (void)w->exec_params(
          "INSERT INTO folder_roster_bindings (folder_path, roster_id) VALUES (?1, 1)",
          "/top" + std::to_string(i));
    (void)w->exec("COMMIT; PRAGMA wal_checkpoint(TRUNCATE)");
  }

  std::vector<std::string> paths;
  std::string script;
  for (int i = 0; i < n; ++i) {
    std::string p = "/top" + std::to_string(i);
    for (int level = 1; level < 12; ++level) p += "/level " + std::to_string(level);
    paths.push_back(p);
    // The same texts the walk probes, deepest first.
    std::string_view t = paths.back();
    for (;;) {
      script +=
          "SELECT folder_path, roster_id, cascade, created_at, updated_at FROM "
          "folder_roster_bindings WHERE folder_path = '" +
          std::string(t) + "';\n";
      auto parent = quillmar::commands::folder_parent(t);
      if (!parent || *parent == "/" || t.rfind('/') == 0) break;
      t = *parent;
    }
  }

  quillmar::AppPaths app_paths;
  app_paths.data_dir = dir;
  app_paths.cache_dir = dir / "cache";
  app_paths.temp_dir = dir / "tmp";
  quillmar::AppHandle app(app_paths);
  app.manage(*pool);

  auto start = Clock::now();
  for (const auto& p : paths) {
    quillmar::commands::CommandContext ctx("roster_effective_for_folder", Json{{"folderPath", p}},
                                           app);
    auto r = quillmar::commands::cmd_roster_effective_for_folder(ctx);
    if (!r || (*r)["roster_id"] != 1) {
      std::fprintf(stderr, "walk failed for %s\n", p.c_str());
      return 1;
    }
  }
  double ours = since(start);

  const fs::path copy = dir / "copy.db";
  fs::copy_file(file, copy);
  quillmar::platform::ProcessOptions opts;
  opts.stdin_text = script;
  start = Clock::now();
  auto out = quillmar::platform::run_process("sqlite3", {"-batch", copy.string()}, opts);
  double shell = since(start);
  if (!out || !out->success()) {
    std::fprintf(stderr, "sqlite3 failed\n");
    return 1;
  }

  const double probes = 12.0 * n;
  std::printf("paths=%d levels=12 bindings=%d\n", n, n);
  std::printf("roster_effective_for_folder %8.1f ms  %10.0f probes/s\n", ours,
              probes / ours * 1000);
  std::printf("sqlite3 shell (same SELECTs) %8.1f ms  %10.0f probes/s\n", shell,
              probes / shell * 1000);
  std::printf("ratio ours/shell %.2f (target <= 1.5)\n", ours / shell);
  fs::remove_all(dir);
  return 0;
}
