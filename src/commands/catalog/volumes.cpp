/*
 * Finds offline volumes again after their drive was mounted somewhere else, then lists all volumes
 * as JSON. Reconciling reads the volumes, walks the removable mounts that are not yet in use, and
 * matches each mount's UUID with an offline volume, whose mount path it rewrites. UUIDs are kept
 * per mount point in a process-wide map behind a mutex, so a mount point is not probed at each
 * listing.
 */
#include "commands/catalog/volumes.h"

#include <map>
#include <mutex>

#include "catalog/ingest_worker.h"
#include "catalog/model.h"
#include "catalog/volume_identity.h"
#include "core/log.h"
#include "platform/catalog_fs.h"
#include "platform/mounts.h"

namespace quillmar::commands {

using namespace quillmar::catalog;

namespace {

// Mount point text -> its UUID ("" when it has none).
std::mutex g_cache_mutex;
std::map<std::string, std::string> g_identity_cache;

// The lock is not held during the probe, so a slow drive does not block other lookups. Two threads
// may then probe the same path, and the later one's answer stays in the map.
std::string cached_uuid(const std::string& path) {
  {
    std::lock_guard lock(g_cache_mutex);
    if (auto it = g_identity_cache.find(path); it != g_identity_cache.end()) return it->second;
  }
  std::string uuid = catalog::probe_volume_identity(path).volume_uuid;
  // An identity starting with "path:" is not a UUID and says nothing about which drive it is, so
  // it is stored as "".
  if (uuid.size() >= 5 && uuid.rfind("path:", 0) == 0) uuid.clear();
  std::lock_guard lock(g_cache_mutex);
  g_identity_cache[path] = uuid;
  return uuid;
}

// The mounted removable drives, in mount-table order.
std::vector<std::string> candidate_mounts() {
  auto source = platform::mount_source();
  std::vector<std::string> out;
  for (auto& m : source->mounts()) {
    std::filesystem::path p(m.mount_point);
    std::string name = p.filename().string();
    if (name.empty() || name.front() == '.') continue;
    if (!platform::removable_mount_holding(*source, m.mount_point)) continue;
    // Links are not followed, so a mount point that is itself a link is passed over.
    auto own = platform::file_info(p, /*follow_links=*/false);
    if (!own || own->kind != platform::FileKind::Directory) continue;
    if (!platform::path_answers(p)) continue;
    if (std::find(out.begin(), out.end(), m.mount_point) == out.end()) out.push_back(m.mount_point);
  }
  return out;
}

}  // namespace

void clear_volume_identity_cache() {
  std::lock_guard lock(g_cache_mutex);
  g_identity_cache.clear();
}

void reconcile_volume_mounts(db::DbPool& pool) {
  auto volumes = [&] {
    auto w = pool.writer();
    return catalog::list_catalog_volumes(*w);
  }();
  if (!volumes) {
    LOG_WARN(catalog::kCatalogLogTarget, "volume reconcile failed: {}", volumes.error().chain());
    return;
  }
  auto offline = [](const CatVolume& v) { return !v.is_online; };
  // With no volume to find again, the mounts are neither listed nor probed.
  if (std::none_of(volumes->begin(), volumes->end(), offline)) return;
  std::vector<std::string> online_paths;
  for (auto& v : *volumes)
    if (v.is_online && v.mount_path) online_paths.push_back(*v.mount_path);

  for (auto& path : candidate_mounts()) {
    if (std::find(online_paths.begin(), online_paths.end(), path) != online_paths.end()) continue;
    std::string uuid = cached_uuid(path);
    if (uuid.empty()) continue;
    auto match = std::find_if(volumes->begin(), volumes->end(), [&](const CatVolume& v) {
      return !v.is_online && v.volume_uuid == uuid;
    });
    if (match == volumes->end()) continue;
    auto updated = [&] {
      auto w = pool.writer();
      return w->exec_params(
          "UPDATE cat_volumes SET mount_path = ?1, last_seen_at = CURRENT_TIMESTAMP WHERE id = ?2",
          path, match->id);
    }();
    // One failed update ends the pass; volumes re-linked earlier in the loop keep their new path.
    if (!updated) {
      LOG_WARN(catalog::kCatalogLogTarget, "volume reconcile failed: {}", updated.error().chain());
      return;
    }
    LOG_INFO(catalog::kCatalogLogTarget, "catalog: re-linked volume '{}' to {} by UUID",
             match->label, path);
    match->is_online = true;  // a second mount of the same drive does not move it again
    online_paths.push_back(path);
  }
}

Result<Json> list_volumes_json(db::DbPool& pool) {
  auto r = pool.reader();
  auto volumes = QTRY(catalog::list_catalog_volumes(*r));
  Json out = Json::array();
  for (auto& v : volumes) out.push_back(to_json(v));
  return out;
}

}  // namespace quillmar::commands

namespace quillmar::commands {

Result<Json> cmd_catalog_volumes(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  // Runs first so that the list read next already shows the new mount paths; if it fails, the list
  // is still returned.
  commands::reconcile_volume_mounts(*pool);
  return commands::list_volumes_json(*pool);
}

}  // namespace quillmar::commands
