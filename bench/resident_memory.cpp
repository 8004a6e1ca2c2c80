// Resident memory of the harness across a run of large requests: it starts the harness on
// fresh folders, reads its VmRSS, sends requests whose arguments are each `mib` MiB (a
// subfolders parent, a setting's value, a list's text), `parallel` at a time so that several
// server and worker threads serve them, and reads VmRSS again once all are answered and after
// a short idle. Memory that the requests used and freed must go back: the resident size after
// the idle stays within 150 MB of where it started.
//
//   bench_resident_memory HARNESS [requests=45] [mib=10] [parallel=9] [--check]
//
// With --pages it asks for large answers instead: on a generated catalogue of `assets`
// (bench::fill_catalog), `pages` catalog_list pages of `limit` rows from `clients` connections
// at once, reading the anonymous memory (RssAnon) before, at its peak while they run (sampled
// every 10 ms) and `wait` seconds after the last answer, and each page's time. The memory
// after the wait must lie within `bound` MB (200) of where it started; the peak is set beside
// what the answers in flight hold (the clients times the answer's size).
//
//   bench_resident_memory HARNESS --pages [assets=300000] [pages=64] [limit=100000]
//                         [clients=16] [wait=30] [bound=200] [--check]
//
// With --check it exits 1 when the bound is missed.

#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "catalog_seed.h"
#include "db/pool.h"

extern char** environ;

using namespace quillmar;
using namespace quillmar::bench;

namespace {

constexpr double kBoundMb = 150;

struct Resident {
  double rss = 0, anon = 0, file = 0;  // MB (10^6 bytes), as the figures are quoted
};

Resident resident_of(pid_t pid) {
  Resident r;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  auto field = [&](const char* name, double& out) {
    if (line.rfind(name, 0) == 0)
      out = std::strtod(line.c_str() + strlen(name), nullptr) * 1.024e-3;
  };
  while (std::getline(status, line)) {
    field("VmRSS:", r.rss);
    field("RssAnon:", r.anon);
    field("RssFile:", r.file);
  }
  return r;
}

void print_resident(const char* when, const Resident& r) {
  std::printf("%-28s VmRSS %7.1f MB (anonymous %7.1f, file %6.1f)\n", when, r.rss, r.anon, r.file);
}

// The harness as a child whose first line of output names its address and token.
struct Harness {
  pid_t pid = -1;
  int port = 0;
  std::string token;

  Harness(const std::string& exe, const std::filesystem::path& dir) {
    int out[2];
    if (::pipe(out) != 0) std::perror("pipe"), std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string data = (dir / "data").string(), cache = (dir / "cache").string();
    std::vector<char*> argv = {const_cast<char*>(exe.c_str()),   const_cast<char*>("--data-dir"),
                               const_cast<char*>(data.c_str()),  const_cast<char*>("--cache-dir"),
                               const_cast<char*>(cache.c_str()), nullptr};
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0)
      std::perror("posix_spawn"), std::exit(1);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    std::smatch m;
    if (!std::regex_match(line, m,
                          std::regex(R"(harness http://127\.0\.0\.1:(\d+) token=(\w+))"))) {
      std::fprintf(stderr, "harness did not start: '%s'\n", line.c_str());
      stop();
      std::exit(1);
    }
    port = std::stoi(m[1]);
    token = m[2];
  }
  ~Harness() { stop(); }
  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
  }

  // One command on a connection of its own, so that the server's threads take turns; the
  // answer's length goes to `answer_bytes` when asked for.
  bool invoke(const std::string& name, const std::string& body, size_t* answer_bytes = nullptr,
              int timeout_s = 300) const {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(timeout_s, 0);
    client.set_write_timeout(300, 0);
    auto res =
        client.Post("/invoke/" + name, {{"x-harness-token", token}}, body, "application/json");
    if (!res) {
      std::fprintf(stderr, "%s: no answer (%s)\n", name.c_str(),
                   httplib::to_string(res.error()).c_str());
      return false;
    }
    if (res->status != 200) {
      std::fprintf(stderr, "%s: status %d %s\n", name.c_str(), res->status,
                   res->body.substr(0, 200).c_str());
      return false;
    }
    if (answer_bytes) *answer_bytes = res->body.size();
    return true;
  }
};

// The anonymous memory's highest value while it runs, read every 10 ms.
class PeakSampler {
 public:
  explicit PeakSampler(pid_t pid)
      : thread_([this, pid] {
          while (!stop_) {
            double anon = resident_of(pid).anon;
            if (anon > peak_) peak_ = anon;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }) {}
  double finish() {
    stop_ = true;
    thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<double> peak_{0};
  std::thread thread_;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

int run_pages(const std::string& exe, const std::vector<std::string>& args, bool check) {
  auto arg = [&](size_t i, long fallback) {
    return args.size() > i ? std::strtol(args[i].c_str(), nullptr, 10) : fallback;
  };
  const int assets = int(std::max(1L, arg(1, 300000)));
  const int pages = int(std::max(1L, arg(2, 64)));
  const int limit = int(std::max(1L, arg(3, 100000)));
  const int clients = int(std::max(1L, arg(4, 16)));
  const int wait_s = int(std::max(0L, arg(5, 30)));
  const double bound_mb = double(arg(6, 200));

  ScratchDir dir;
  {
    std::filesystem::create_directories(dir.path() / "data");
    auto pool = db::open_database(dir.path() / "data" / "harrowick-local.db");
    if (!pool) {
      std::fprintf(stderr, "open_database: %s\n", pool.error().chain().c_str());
      return 1;
    }
    auto w = (*pool)->writer();
    if (auto filled = fill_catalog(*w, assets); !filled) {
      std::fprintf(stderr, "fill: %s\n", filled.error().chain().c_str());
      return 1;
    }
  }
  Harness harness(exe, dir.path());
  for (const char* name : {"settings_list", "catalog_folders", "catalog_stats"})
    harness.invoke(name, "{}");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const Resident before = resident_of(harness.pid);

  // The pages follow one another through the catalogue, as a library scrolled from the top.
  const int full_pages = std::max(1, assets / limit);
  std::atomic<int> next{0}, failed{0};
  std::atomic<size_t> largest{0};
  std::mutex times_mutex;
  std::vector<double> times;
  PeakSampler sampler(harness.pid);
  const auto t0 = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < clients; ++t)
    threads.emplace_back([&] {
      for (int i; (i = next.fetch_add(1)) < pages;) {
        const std::string body =
            Json{{"filter", Json{{"limit", limit}, {"offset", int64_t(i % full_pages) * limit}}}}
                .dump();
        size_t bytes = 0;
        const auto start = Clock::now();
        // Pages wait their turn for the catalogue's four readers: on a loaded machine the last
        // may wait many minutes.
        if (!harness.invoke("catalog_list", body, &bytes, 3600)) ++failed;
        const double ms = millis(Clock::now() - start);
        std::lock_guard lock(times_mutex);
        times.push_back(ms);
        if (bytes > largest) largest = bytes;
      }
    });
  for (auto& t : threads) t.join();
  const double wall = millis(Clock::now() - t0);
  const double peak = sampler.finish();
  const Resident answered = resident_of(harness.pid);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const Resident second = resident_of(harness.pid);
  std::this_thread::sleep_for(std::chrono::seconds(std::max(0, wait_s - 1)));
  const Resident after = resident_of(harness.pid);

  const double answer_mb = double(largest) / 1e6;
  std::printf(
      "%d assets; %d catalog_list pages of %d rows (%.1f MB each), %d clients at once "
      "(%d failed)\n",
      assets, pages, limit, answer_mb, clients, failed.load());
  std::printf("page time p50 %.0f ms, p90 %.0f ms, max %.0f ms; all pages %.0f ms\n",
              percentile(times, 0.5), percentile(times, 0.9), percentile(times, 1.0), wall);
  print_resident("before", before);
  std::printf("%-28s anonymous %7.1f MB (answers in flight: %d x %.1f = %.1f MB)\n", "peak", peak,
              clients, answer_mb, clients * answer_mb);
  print_resident("once all were answered", answered);
  print_resident("1 s after", second);
  print_resident(fmt::format("{} s after", wait_s).c_str(), after);
  const double grown = after.anon - before.anon;
  const bool ok = grown <= bound_mb;
  std::printf("anonymous memory grown after %d s: %.1f MB (target <= %.0f MB) %s\n", wait_s, grown,
              bound_mb, ok ? "ok" : "MISSED");
  if (failed) return 1;
  return check && !ok ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: bench_resident_memory HARNESS [requests=45] [mib=10] [parallel=9] "
                 "[--check]\n"
                 "       bench_resident_memory HARNESS --pages [assets=300000] [pages=64] "
                 "[limit=100000] [clients=16] [wait=30] [bound=200] [--check]\n");
    return 2;
  }
  bool check = false, pages = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--check")
      check = true;
    else if (std::string(argv[i]) == "--pages")
      pages = true;
    else
      args.push_back(argv[i]);
  }
  const std::string exe = args[0];
  if (pages) return run_pages(exe, args, check);
  const int requests = args.size() > 1 ? std::atoi(args[1].c_str()) : 45;
  const size_t mib = args.size() > 2 ? std::strtoul(args[2].c_str(), nullptr, 10) : 10;
  const int parallel = args.size() > 3 ? std::atoi(args[3].c_str()) : 9;

  ScratchDir dir;
  Harness harness(exe, dir.path());
  // A few small calls first, so that the start figure holds the opened catalogue and its
  // threads rather than a program still starting.
  for (const char* name : {"settings_list", "catalog_folders", "catalog_stats"})
    harness.invoke(name, "{}");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const Resident before = resident_of(harness.pid);

  // Each request's large argument is text that no catalogue holds, so every command reads it
  // whole and answers at once.
  const std::string big(mib << 20, 'q');
  auto body_of = [&](int i) -> std::pair<std::string, std::string> {
    switch (i % 3) {
      case 0:
        return {"catalog_subfolders", Json{{"volumeId", 1}, {"parent", big}}.dump()};
      case 1:
        return {"settings_set", Json{{"key", "bench.large"}, {"value", big}}.dump()};
      default:
        return {"catalog_list",
                Json{{"filter", Json{{"text", big}, {"limit", 200}, {"offset", 0}}}}.dump()};
    }
  };
  std::atomic<int> next{0}, failed{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < parallel; ++t)
    clients.emplace_back([&] {
      for (int i; (i = next.fetch_add(1)) < requests;) {
        auto [name, body] = body_of(i);
        if (!harness.invoke(name, body)) ++failed;
      }
    });
  for (auto& c : clients) c.join();
  const Resident answered = resident_of(harness.pid);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const Resident idle = resident_of(harness.pid);

  std::printf("%d requests with %zu MiB arguments, %d at a time (%d failed)\n", requests, mib,
              parallel, failed.load());
  print_resident("before", before);
  print_resident("once all were answered", answered);
  print_resident("after 2 s idle", idle);
  const double grown = idle.rss - before.rss;
  const bool ok = grown <= kBoundMb;
  std::printf("grown after the idle: %.1f MB (target <= %.0f MB) %s\n", grown, kBoundMb,
              ok ? "ok" : "MISSED");
  if (failed) return 1;
  return check && !ok ? 1 : 0;
}
