// Resident memory of the harness across a run of large requests: it starts the harness on
// fresh folders, reads its VmRSS, sends requests whose arguments are each `mib` MiB (a
// subfolders parent, a setting's value, a list's text), `parallel` at a time so that several
// server and worker threads serve them, and reads VmRSS again once all are answered and after
// a short idle. Memory that the requests used and freed must go back: the resident size after
// the idle stays within 150 MB of where it started.
//
//   bench_resident_memory HARNESS [requests=45] [mib=10] [parallel=9] [--check]
//
// With --check it exits 1 when the bound is missed.

#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"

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

  // One command on a connection of its own, so that the server's threads take turns.
  bool invoke(const std::string& name, const std::string& body) const {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(300, 0);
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
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: bench_resident_memory HARNESS [requests=45] [mib=10] [parallel=9] "
                 "[--check]\n");
    return 2;
  }
  bool check = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--check")
      check = true;
    else
      args.push_back(argv[i]);
  }
  const std::string exe = args[0];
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
