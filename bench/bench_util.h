#pragma once
// Small helpers shared by the benchmarks: timing with a median of several runs, a scratch
// database with the application's schema, a command call as the dispatcher makes it, and a
// run of the sqlite3 shell as the anchor for SQL-bound commands.

#include <fmt/format.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "commands/command.h"
#include "db/pool.h"
#include "platform/malloc_tuning.h"
#include "platform/process.h"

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
    platform::tune_heap();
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
  std::string call(commands::CommandBody body, std::string_view name, Json args) {
    commands::CommandContext ctx(name, std::move(args), *app);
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
  auto out = platform::run_process("sqlite3", args);
  if (!out || !out->success()) {
    std::fprintf(stderr, "sqlite3 failed: %s\n",
                 out ? out->stderr_text.c_str() : out.error().chain().c_str());
    std::exit(1);
  }
}

// One figure of ours against the anchor's, in `unit`, with their ratio and whether it meets
// the target. The target is printed as the shortest text that reads back as the value
// compared, so what the line says is what it checks.
inline void print_against(const std::string& what, double ours, double anchor_value,
                          const std::string& anchor, double target, const char* unit) {
  double ratio = ours / anchor_value;
  std::printf("%-36s ours=%8.2f %s  %s=%8.2f %s  ratio=%.2f (target <= %s) %s\n", what.c_str(),
              ours, unit, anchor.c_str(), anchor_value, unit, ratio,
              fmt::format("{}", target).c_str(), ratio <= target ? "ok" : "MISSED");
}

inline void print_ratio(const std::string& what, double ours_ms, double anchor_ms,
                        const std::string& anchor, double target) {
  print_against(what, ours_ms, anchor_ms, anchor, target, "ms");
}

// This process's own peak resident memory in MiB: VmHWM of /proc/self/status, which belongs to
// the current program image alone. (getrusage's ru_maxrss of a child is no use here: a child
// started by fork or posix_spawn carries the parent's high-water mark across its exec.)
inline double own_memory_mib(std::string_view field = "VmHWM:") {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0)
      return std::strtod(line.c_str() + field.size(), nullptr) / 1024.0;
  return 0;
}

// A Python statement that prints the interpreter's own peak the same way, as the last line of
// its output; the anchors' scripts end with it.
inline constexpr const char* kPythonPrintPeak =
    "\nprint(next(int(l.split()[1]) for l in open('/proc/self/status') if "
    "l.startswith('VmHWM:')) / 1024.0)\n";

// The last line of a child's output as a number (the peak kPythonPrintPeak printed).
inline double last_line_number(const std::string& out) {
  auto end = out.find_last_not_of("\n");
  if (end == std::string::npos) return 0;
  auto start = out.rfind('\n', end);
  return std::strtod(out.c_str() + (start == std::string::npos ? 0 : start + 1), nullptr);
}

struct ChildResult {
  double value = 0;     // what the work answered (its time, say)
  double peak_mib = 0;  // the child's own VmHWM just before it exits
  double base_mib = 0;  // what it was resident with when it started (the fork's copy)
};

// Runs `work` in a forked child and answers its value and the child's peak. The child starts
// as a copy of this process, so its peak counts what was resident at the fork: fork before the
// large inputs are built, or build them inside `work`. Freed heap memory is handed back first,
// so only live data is carried over.
inline ChildResult in_child(const std::function<double()>& work) {
  ::malloc_trim(0);
  int fds[2];
  if (::pipe(fds) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (pid == 0) {
    ::close(fds[0]);
    ChildResult r;
    r.base_mib = own_memory_mib("VmRSS:");
    r.value = work();
    r.peak_mib = own_memory_mib();
    ssize_t written = ::write(fds[1], &r, sizeof r);
    ::_exit(written == static_cast<ssize_t>(sizeof r) ? 0 : 1);
  }
  ::close(fds[1]);
  ChildResult r;
  ssize_t got = ::read(fds[0], &r, sizeof r);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (got != static_cast<ssize_t>(sizeof r) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "measured child failed\n");
    std::exit(1);
  }
  return r;
}

inline void print_peak_ratio(const std::string& what, double ours_mib, double anchor_mib,
                             const std::string& anchor, double target) {
  print_against(what, ours_mib, anchor_mib, anchor, target, "MiB");
}

}  // namespace quillmar::bench
