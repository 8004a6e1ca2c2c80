/*
 * Starts and stops the catalog sync server for the page, storing the choice as a setting and
 * answering with the status read afterwards, while the status and pairing commands only turn what
 * the sync layer returns into JSON.
 */
#include "commands/catalog_sync/commands.h"

#include "db/pool.h"
#include "db/settings_store.h"
#include "sync/lifecycle.h"
#include "sync/pairing_qr.h"

namespace quillmar::commands {

namespace {

Status write_sync_enabled(db::DbPool& pool, bool on) {
  return db::settings::set(*pool.writer(), db::settings::kCatalogSyncEnabled,
                           on ? "true" : "false");
}

}  // namespace

Result<Json> cmd_catalog_sync_start(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  QTRY_VOID(sync::start_catalog_sync_server(ctx.app()));
  // Comes after the start, so a failed start returns early and leaves the stored setting
  // unchanged.
  QTRY_VOID(write_sync_enabled(*pool, true));
  return sync::to_json(sync::current_sync_status());
}

Result<Json> cmd_catalog_sync_stop(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  sync::stop_catalog_sync_server();
  // The stop has already been called by now, even if this write fails.
  QTRY_VOID(write_sync_enabled(*pool, false));
  return sync::to_json(sync::current_sync_status());
}

Result<Json> cmd_catalog_sync_status(CommandContext&) {
  return sync::to_json(sync::current_sync_status());
}

Result<Json> cmd_catalog_sync_qr(CommandContext&) {
  return sync::to_json(QTRY(sync::build_pairing_qr()));
}

Result<Json> cmd_catalog_sync_regenerate(CommandContext& ctx) {
  return sync::to_json(QTRY(sync::regenerate_pairing(ctx.app())));
}

}  // namespace quillmar::commands
