#pragma once
// Small helpers shared by the benchmarks: timing with a median of several runs, a scratch
// database with the application's schema, a command call as the dispatcher makes it, and a
// run of the sqlite3 shell as the anchor for SQL-bound commands.

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "commands/command.h"
#include "core/process.h"
#include "db/pool.h"
#include "platform/malloc_tuning.h"

namespace quillmar::bench {

using Clock = std::chrono::steady_clock;

inline double millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The median wall time of `runs` calls of `f`, in milliseconds.
inline double median_ms(int runs, const std::function<void()>& f) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    f();
    ms.push_back(millis(Clock::now() - t0));
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// A fresh folder under $TMPDIR (or /tmp), removed when the object goes.
class ScratchDir {
 public:
  ScratchDir() {
    auto base = std::filesystem::temp_directory_path() / "quillmar-bench-XXXXXX";
    std::string tmpl = base.string();
    if (!mkdtemp(tmpl.data())) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Opens (and migrates) a database in `dir` and an application handle that holds its pool; the
// heap is tuned as the program tunes it at start-up.
struct BenchApp {
  explicit BenchApp(const std::filesystem::path& dir) : file(dir / "harrowick-local.db") {
    platform::keep_freed_memory_in_process();
    auto opened = db::open_database(file);
    if (!opened) {
      std::fprintf(stderr, "open_database: %s\n", opened.error().chain().c_str());
      std::exit(1);
    }
    pool = *opened;
    AppPaths paths;
    paths.data_dir = dir;
    paths.cache_dir = dir / "cache";
    paths.temp_dir = dir / "tmp";
    app.emplace(paths);
    app->manage(pool);
  }
  // Runs a body as the dispatcher would, JSON text included; exits on failure.
  std::string call(CommandBody body, std::string_view name, Json args) {
    CommandContext ctx(name, std::move(args), *app);
    auto r = body(ctx);
    if (!r) {
      std::fprintf(stderr, "%.*s: %s\n", int(name.size()), name.data(), r.error().chain().c_str());
      std::exit(1);
    }
    auto text = to_json_text(*r);
    return text ? *text : std::string();
  }
  // A consistent copy of the file for the sqlite3 shell (the WAL is folded in first).
  std::filesystem::path copy_to(const std::filesystem::path& dest) {
    {
      auto w = pool->writer();
      (void)w->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    std::filesystem::copy_file(file, dest, std::filesystem::copy_options::overwrite_existing);
    return dest;
  }

  std::filesystem::path file;
  std::shared_ptr<db::DbPool> pool;
  std::optional<AppHandle> app;
};

// One run of the sqlite3 shell on `db` with `args` (e.g. {"-csv", sql}); exits on failure.
inline void sqlite3_shell(const std::filesystem::path& db, std::vector<std::string> args) {
  args.insert(args.begin(), db.string());
  auto out = run_process("sqlite3", args);
  if (!out || !out->success()) {
    std::fprintf(stderr, "sqlite3 failed: %s\n",
                 out ? out->stderr_text.c_str() : out.error().chain().c_str());
    std::exit(1);
  }
}

// The target is printed as the shortest text that reads back as the value compared, so what
// the line says is what it checks.
inline void print_ratio(const std::string& what, double ours_ms, double anchor_ms,
                        const std::string& anchor, double target) {
  double ratio = ours_ms / anchor_ms;
  std::printf("%-36s ours=%8.2f ms  %s=%8.2f ms  ratio=%.2f (target <= %s) %s\n", what.c_str(),
              ours_ms, anchor.c_str(), anchor_ms, ratio, fmt::format("{}", target).c_str(),
              ratio <= target ? "ok" : "MISSED");
}

}  // namespace quillmar::bench
