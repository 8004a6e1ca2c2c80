/*
 * Serves sync requests one at a time on each worker thread; an idle worker looks at the stop flag
 * again after each timed wait.
 */
#include "sync/worker.h"

#include "core/log.h"
#include "sync/pairing_token.h"
#include "sync/request_handler.h"

namespace quillmar::sync {

void sync_worker_loop(SyncWorkerContext ctx) {
  if (ctx.index == 0)
    LOG_INFO(kTokenTarget, "catalog sync server listening on :{} ({} workers)", ctx.run->port,
             kCatalogSyncWorkers);
  while (!ctx.run->stop.load()) {
    auto next = ctx.server->recv_timeout(kReceiveWait);
    if (!next) {
      LOG_WARN(kTokenTarget, "catalog sync recv: {}", next.error().chain());
      break;
    }
    if (*next) handle_sync_request(std::move(**next), ctx.app, ctx.token, ctx.version);
  }
  // The server is released before the count drops, so at zero live workers no loop still holds it.
  std::shared_ptr<SyncRun> run = std::move(ctx.run);
  ctx.server.reset();
  run->live_workers.fetch_sub(1);
}

}  // namespace quillmar::sync
