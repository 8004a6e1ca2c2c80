/*
 * Starts and stops the catalog sync server and keeps the current run in one process-wide slot
 * behind a mutex. A start fetches the pairing token, binds the listener and gives every worker
 * thread a context holding both. The threads are then detached and keep the listener open through
 * their contexts, while the run holds only a weak reference to it. A listen config or spawner set
 * here takes effect at the next start.
 */
#include "sync/lifecycle.h"

#include <fmt/format.h>

#include <mutex>
#include <system_error>
#include <vector>

#include "core/app_config.h"
#include "core/log.h"
#include "db/settings_store.h"
#include "platform/thread_name.h"
#include "sync/device_name.h"
#include "sync/local_address.h"
#include "sync/pairing_token.h"
#include "sync/worker.h"

namespace quillmar::sync {

namespace {

struct Slot {
  std::mutex mutex;
  std::shared_ptr<SyncRun> run;  // filled while running
  SyncListenConfig config;
  SyncThreadSpawner spawner;
};

Slot& slot() {
  static Slot s;
  return s;
}

std::thread default_spawn(std::function<void()> body) {
  return std::thread(std::move(body));
}

// A run whose workers have all ended serves nothing; it no longer counts.
void forget_dead_run_locked(Slot& s) {
  if (s.run && s.run->live_workers.load() == 0) s.run.reset();
}

}  // namespace

void set_sync_listen_config(SyncListenConfig config) {
  std::lock_guard lock(slot().mutex);
  slot().config = std::move(config);
}

void set_sync_thread_spawner(SyncThreadSpawner spawner) {
  std::lock_guard lock(slot().mutex);
  slot().spawner = std::move(spawner);
}

std::string application_version_text() {
  return std::string(app_config::kVersion);
}

Json to_json(const CatalogSyncStatus& status) {
  Json j = Json::object();
  j["running"] = status.running;
  j["port"] = status.port;
  j["host_ip"] = status.host_ip;
  j["device_name"] = status.device_name;
  return j;
}

// Holds the slot's mutex throughout, so a second concurrent start waits and, if the first
// succeeded, finds its run and returns success without binding again.
Status start_catalog_sync_server(const AppHandle& app) {
  Slot& s = slot();
  std::lock_guard lock(s.mutex);
  forget_dead_run_locked(s);
  if (s.run) return {};

  std::string token = QTRY(get_or_create_pairing_token());
  auto server = SyncHttpServer::bind(s.config.address, s.config.port, s.config.limits);
  if (!server)
    return fail(fmt::format("bind port {}: {}", s.config.port, server.error().outermost()));

  auto run = std::make_shared<SyncRun>();
  run->port = (*server)->port();
  run->server = *server;
  std::string version = application_version_text();
  SyncThreadSpawner spawn = s.spawner ? s.spawner : SyncThreadSpawner(default_spawn);

  std::vector<std::thread> threads;
  for (unsigned i = 0; i < kCatalogSyncWorkers; ++i) {
    SyncWorkerContext ctx{app, token, version, run, *server, i};
    // Counted before the spawn, so a worker that ends at once is already in the count; a spawn
    // that throws takes it back.
    run->live_workers.fetch_add(1);
    try {
      threads.push_back(spawn([ctx = std::move(ctx)]() mutable {
        platform::set_current_thread_name(fmt::format("catalog-sync-{}", ctx.index));
        sync_worker_loop(std::move(ctx));
      }));
    } catch (const std::exception& e) {
      run->live_workers.fetch_sub(1);
      // Stop the workers already started and wait for them, so the port and threads are
      // released before the failure is reported.
      run->stop.store(true);
      for (auto& t : threads) t.join();
      return fail(e.what());
    }
  }
  // Detached only once all have started: the failure path above must join them, and destroying a
  // still joinable std::thread would terminate the program.
  for (auto& t : threads) t.detach();
  s.run = std::move(run);
  return {};
}

void stop_catalog_sync_server() {
  Slot& s = slot();
  std::shared_ptr<SyncRun> run;
  {
    std::lock_guard lock(s.mutex);
    // Emptying the slot under the lock makes the status read as stopped at once, so a new start
    // may try to bind while old workers still hold the port.
    run = std::move(s.run);
  }
  if (run) run->stop.store(true);
}

CatalogSyncStatus current_sync_status() {
  CatalogSyncStatus st;
  {
    Slot& s = slot();
    std::lock_guard lock(s.mutex);
    forget_dead_run_locked(s);
    st.running = s.run != nullptr;
  }
  st.host_ip = discover_local_ipv4();
  st.device_name = local_device_name();
  return st;
}

// Gives the port the listener reported after binding, which differs from the configured one when
// the system picks it.
uint16_t catalog_sync_listening_port() {
  Slot& s = slot();
  std::lock_guard lock(s.mutex);
  forget_dead_run_locked(s);
  return s.run ? s.run->port : 0;
}

void catalog_sync_fail_receives_for_testing() {
  std::shared_ptr<SyncHttpServer> server;
  {
    std::lock_guard lock(slot().mutex);
    if (slot().run) server = slot().run->server.lock();
  }
  if (server) server->fail_receives();
}

}  // namespace quillmar::sync
