/*
 * Copies one file to a chosen destination and, when an asset id is given, stamps that asset's
 * catalogue metadata into the copy. The arguments and the source are checked and the parent folder
 * is created first; the copy and the stamping then run in order inside one blocking task. The
 * source itself is never stamped.
 */
#include "commands/catalog/export_file.h"

#include <fmt/format.h>

#include <filesystem>

#include "commands/catalog/export.h"
#include "commands/page_path.h"
#include "core/blocking_task.h"
#include "core/log.h"
#include "db/pool.h"
#include "platform/catalog_fs.h"

namespace quillmar::commands {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "quillmar_desktop_lib::commands::catalog";
}

Result<Json> cmd_catalog_export_file(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto src_path = QTRY(ctx.arg<PagePath>("srcPath")).str();
  auto dest_path = QTRY(ctx.arg<AbsolutePagePath>("destPath")).str();
  auto asset_id = QTRY(ctx.opt_arg<int64_t>("assetId"));

  // Checked before any folder is created, so a missing source leaves nothing behind at the
  // destination.
  if (!platform::is_file_following_links(src_path)) return fail("source not found: " + src_path);
  fs::path dest(dest_path);
  fs::path parent = dest.parent_path();
  if (!parent.empty()) {
    if (auto made = platform::create_folders(parent); !made)
      return fail(fmt::format("creating {}: {}", parent.string(), made.error().outermost()));
  }

  AppHandle app = ctx.app();
  QTRY_VOID(run_blocking(ctx.app(), "export task join: ", [&]() -> Status {
    // The copy lands under a temporary name and is renamed over the destination, so an
    // existing file there is replaced whole or not at all.
    if (auto copied = platform::copy_replacing(src_path, dest); !copied)
      return fail(fmt::format("copy to {}: {}", dest_path, copied.error().outermost()));
    if (asset_id) {
      // The stamping works on the finished copy. Its failure is only logged and the command still
      // succeeds, because the file the user asked for is already there.
      if (auto stamped = embed_catalog_metadata(app, *pool, *asset_id, dest); !stamped)
        LOG_WARN(kTarget, "export metadata embed failed (asset {}): {}", *asset_id,
                 stamped.error().chain());
    }
    return {};
  }));
  return Json(nullptr);
}

}  // namespace quillmar::commands
