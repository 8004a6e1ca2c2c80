#pragma once
// Starting and stopping the sync server, the process-wide record of the running one, and
// its status.

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "core/app.h"
#include "core/error.h"
#include "core/json.h"
#include "db/pool.h"
#include "sync/http_server.h"

namespace quillmar::sync {

inline constexpr uint16_t kCatalogSyncPort = 48152;

// Where the server listens. The program always uses all IPv4 interfaces on 48152; tests
// and the benchmark bind loopback on a port the system picks.
struct SyncListenConfig {
  std::string address = "0.0.0.0";
  uint16_t port = kCatalogSyncPort;
  ServerLimits limits;
};
void set_sync_listen_config(SyncListenConfig config);

// Creates the worker threads; tests replace it to make a creation fail.
using SyncThreadSpawner = std::function<std::thread(std::function<void()>)>;
void set_sync_thread_spawner(SyncThreadSpawner spawner);  // null restores the default

struct CatalogSyncStatus {
  bool running = false;
  uint16_t port = kCatalogSyncPort;
  std::string host_ip;
  std::string device_name;
};
Json to_json(const CatalogSyncStatus& status);

// Starts a run unless one is running. On failure nothing is left running: workers already
// started are stopped and waited for, so the port is free again.
Status start_catalog_sync_server(const AppHandle& app);
// Ends the current run, if any; does not wait for its workers to drain.
void stop_catalog_sync_server();
// Running only while the slot holds a run that still has live workers.
CatalogSyncStatus current_sync_status();
// The port the current run listens on, or 0 when none runs.
uint16_t catalog_sync_listening_port();

// Tests: makes every receive of the running server fail, so its workers end on their own.
void catalog_sync_fail_receives_for_testing();

// The application's version text, as "/ping" reports it.
std::string application_version_text();

}  // namespace quillmar::sync
