#pragma once
// The request-loop threads of one server run.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/app.h"
#include "sync/http_server.h"

namespace quillmar::sync {

inline constexpr unsigned kCatalogSyncWorkers = 8;
inline constexpr std::chrono::milliseconds kReceiveWait{500};

// What one run shares between its slot and its workers.
struct SyncRun {
  std::atomic<bool> stop{false};
  std::atomic<int> live_workers{0};      // workers started and not yet ended
  uint16_t port = 0;                     // the port the run's server listens on
  std::weak_ptr<SyncHttpServer> server;  // for tests only; the workers own the server
};

struct SyncWorkerContext {
  AppHandle app;
  std::string token;    // this worker's own copy, fixed for its life
  std::string version;  // the application's version text for "/ping"
  std::shared_ptr<SyncRun> run;
  std::shared_ptr<SyncHttpServer> server;
  unsigned index = 0;
};

// Serves requests until the run's stop flag rises or receiving fails, then lets go of the
// server (the last worker to do so closes the port) and counts itself out.
void sync_worker_loop(SyncWorkerContext ctx);

}  // namespace quillmar::sync
