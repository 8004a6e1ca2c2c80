/*
 * Brings the photo index up to date for the stored roots by running sweep_one_root on each in
 * turn. The preconditions are checked first: a managed pool, a usable ExifTool path and at least
 * one root; without them the run ends with a log line. The counts of the single sweeps are added
 * up for the closing log line.
 */
#include "processing/indexer_sweep.h"

#include "core/log.h"
#include "db/pool.h"
#include "exif/exiftool_path.h"
#include "processing/folder_index.h"

namespace quillmar::processing {

namespace {
constexpr std::string_view kTarget = "quillmar_desktop_lib::commands::indexer";
}

void launch_sweep(const AppHandle& app) {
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
  // The writer is held only while the paths are read, not during the sweeps, which receive the
  // pool itself.
  auto roots = [&]() -> Result<std::vector<std::string>> {
    auto conn = pool->writer();
    return conn->query_all("SELECT root_path FROM photo_index_roots",
                           [](db::Statement& st) { return st.text(0); });
  }();
  if (!roots) {
    LOG_WARN(kTarget, "launch_sweep: failed to list roots: {}", roots.error().chain());
    return;
  }
  if (roots->empty()) {
    LOG_INFO(kTarget, "launch_sweep: no promoted roots, nothing to sweep");
    return;
  }
  LOG_INFO(kTarget, "launch_sweep: starting over {} root(s)", roots->size());
  int64_t indexed = 0, skipped = 0, failed = 0;
  for (const auto& root : *roots) {
    auto swept = processing::sweep_one_root(*pool, *exiftool, root);
    // A failed root adds nothing to the three counts, but the closing line still includes it in
    // its number of roots.
    if (!swept) {
      LOG_WARN(kTarget, "launch_sweep: root {} failed: {}", root, swept.error().chain());
      continue;
    }
    indexed += swept->indexed;
    skipped += swept->skipped_unchanged;
    failed += swept->failed;
  }
  LOG_INFO(
      kTarget,
      "launch_sweep: done \u2014 indexed {}, skipped {} unchanged, {} failed across {} root(s)",
      indexed, skipped, failed, roots->size());
}

}  // namespace quillmar::processing
