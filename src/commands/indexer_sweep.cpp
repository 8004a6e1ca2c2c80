/*
 * Waits a set delay after launch, then checks in turn for the database pool, ExifTool and promoted
 * roots. The first one missing is logged as a warning and ends the run; otherwise the number of
 * roots is logged. No failure reaches the caller.
 */
#include "commands/indexer_sweep.h"

#include "core/log.h"
#include "db/pool.h"
#include "exif/exiftool_path.h"

namespace quillmar::commands {

namespace {
constexpr std::string_view kTarget = "quillmar_desktop_lib::commands::indexer";
}

void launch_sweep(const AppHandle& app) {
  // The handle is captured by value because launch_sweep has returned long before the task runs.
  app.runtime().spawn_after(kLaunchSweepDelay, [app] { run_launch_sweep(app); });
}

void run_launch_sweep(const AppHandle& app) {
  auto pool = app.state<db::DbPool>();
  if (!pool) {
    LOG_WARN(kTarget, "launch_sweep: DbPool not managed yet, skipping");
    return;
  }
  auto exiftool = exif::resolve_exiftool_path(app);
  if (!exiftool) {
    LOG_WARN(kTarget, "launch_sweep: ExifTool unavailable, skipping: {}", exiftool.error().chain());
    return;
  }
  // The lambda limits the writer's life to the query, so it is released before anything is logged.
  auto roots = [&]() -> Result<std::vector<std::string>> {
    auto conn = pool->writer();
    return conn->query_all("SELECT root_path FROM photo_index_roots",
                           [](db::Statement& st) { return st.text(0); });
  }();
  if (!roots) {
    LOG_WARN(kTarget, "launch_sweep: failed to list roots: {}", roots.error().chain());
    return;
  }
  // An empty list is a valid result, kept apart from the failed read above.
  if (roots->empty()) {
    LOG_WARN(kTarget, "launch_sweep: no promoted roots, nothing to sweep");
    return;
  }
  // The photo index itself is not part of this build: say so once for the roots it would sweep.
  LOG_INFO(kTarget,
           "launch_sweep: the photo index is not part of this build, {} promoted root(s) not swept",
           roots->size());
}

}  // namespace quillmar::commands
