#include "commands/catalog/ingest.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>
#include <unordered_map>

#include "catalog/ingest_progress.h"
#include "catalog/ingest_worker.h"
#include "catalog/photo_groups.h"
#include "catalog/task_state.h"
#include "catalog/volume_identity.h"
#include "commands/page_path.h"
#include "core/blocking_task.h"
#include "core/log.h"
#include "exif/exiftool_path.h"
#include "exif/exiftool_pool.h"
#include "exif/metadata_source.h"
#include "exif/people_keywords.h"
#include "platform/catalog_fs.h"

namespace quillmar::commands {

using namespace quillmar::catalog;

namespace {

constexpr size_t kMetadataBatch = 400;

Result<int64_t> record_volume(db::DbPool& pool, const VolumeIdentity& id) {
  auto w = pool.writer();
  QTRY_VOID(w->exec_params(
      "INSERT INTO cat_volumes (volume_uuid, label, mount_path, total_bytes, last_seen_at) "
      "VALUES (?1, ?2, ?3, ?4, CURRENT_TIMESTAMP) ON CONFLICT(volume_uuid) DO UPDATE SET label = "
      "excluded.label, mount_path = excluded.mount_path, total_bytes = excluded.total_bytes, "
      "last_seen_at = CURRENT_TIMESTAMP",
      id.volume_uuid, id.label, id.mount_path, id.total_bytes));
  return w->query_one(
      "SELECT id FROM cat_volumes WHERE volume_uuid = ?1",
      [](db::Statement& r) { return r.int64(0); }, id.volume_uuid);
}

Result<std::unordered_map<std::string, int64_t>> known_instances(db::DbPool& pool,
                                                                 int64_t volume_id) {
  auto w = pool.writer();
  auto rows = QTRY(w->query_all(
      "SELECT i.rel_path, i.bytes FROM cat_file_instances i WHERE i.volume_id = ?1 AND EXISTS "
      "(SELECT 1 FROM cat_derivatives d WHERE d.asset_id = i.asset_id AND d.kind = 'thumb') AND "
      "EXISTS (SELECT 1 FROM cat_derivatives d WHERE d.asset_id = i.asset_id AND d.kind = "
      "'preview')",
      [](db::Statement& r) { return std::pair(r.text(0), r.int64(1)); }, volume_id));
  return std::unordered_map<std::string, int64_t>(rows.begin(), rows.end());
}

void mark_unchanged(catalog::IngestWorkerShared& s,
                    const std::unordered_map<std::string, int64_t>& known) {
  s.unchanged.assign(s.groups.size(), 0);
  if (known.empty()) return;
  for (size_t i = 0; i < s.groups.size(); ++i) {
    bool all = true;
    for (auto& m : s.groups[i].members) {
      auto it = known.find(relative_path_on_volume(m.path, s.mount_path));
      auto info = platform::file_info(m.path);
      if (it == known.end() || !info || static_cast<int64_t>(info->size) != it->second) {
        all = false;
        break;
      }
    }
    s.unchanged[i] = all;
  }
}

void read_metadata(catalog::IngestWorkerShared& s) {
  struct Item {
    std::string path;
    size_t group;
  };
  std::vector<Item> queue;
  for (size_t i = 0; i < s.groups.size(); ++i) {
    if (s.unchanged[i]) continue;
    const auto& g = s.groups[i];
    std::string primary = g.primary_path.string();
    std::string source = exif::metadata_source_path(primary);
    if (source == primary && g.render_path != g.primary_path) source = g.render_path.string();
    queue.push_back({std::move(source), i});
  }
  // Each batch is read in parts side by side, one per kept ExifTool process.
  const size_t width = exif::exiftool_pool_width();
  for (size_t offset = 0; offset < queue.size(); offset += kMetadataBatch) {
    if (CATALOG_CANCEL.load()) return;
    emit_ingest_progress(s.app, "metadata", offset, queue.size(), "");
    const size_t end = std::min(queue.size(), offset + kMetadataBatch);
    const size_t part = (end - offset + width - 1) / width;
    auto read_part = [&](size_t from, size_t to) {
      std::vector<std::string> paths;
      for (size_t k = from; k < to; ++k) paths.push_back(queue[k].path);
      auto answers = exif::exiftool_read_people_keywords(*s.exiftool, paths);
      if (!answers) {
        LOG_WARN(kCatalogLogTarget, "catalog meta batch at {} failed: {}", from,
                 answers.error().outermost());
        return;
      }
      for (size_t k = from; k < to && k - from < answers->size(); ++k) {
        auto& a = (*answers)[k - from];
        s.people[queue[k].group] = std::move(a.people);
        s.keywords[queue[k].group] = std::move(a.keywords);
      }
    };
    std::vector<std::thread> parts;
    for (size_t from = offset + part; from < end; from += part)
      parts.emplace_back(read_part, from, std::min(end, from + part));
    read_part(offset, std::min(end, offset + part));
    for (auto& t : parts) t.join();
  }
}

void remove_junk_instances(db::DbPool& pool) {
  auto w = pool.writer();
  auto removed =
      w->exec_params("DELETE FROM cat_file_instances WHERE filename LIKE '.\\_%' ESCAPE '\\'");
  if (!removed)
    LOG_WARN(catalog::kCatalogLogTarget, "AppleDouble cleanup failed: {}", removed.error().chain());
  else if (*removed > 0)
    LOG_INFO(catalog::kCatalogLogTarget, "catalog: removed {} AppleDouble junk instances",
             *removed);
}

Result<int64_t> sweep_orphans(db::DbPool& pool) {
  std::vector<std::string> files;
  int64_t removed;
  {
    auto w = pool.writer();
    files = QTRY(
        w->query_all("SELECT d.file_path FROM cat_derivatives d WHERE NOT EXISTS (SELECT 1 FROM "
                     "cat_file_instances i WHERE i.asset_id = d.asset_id)",
                     [](db::Statement& r) { return r.text(0); }));
    removed = QTRY(w->exec_params(
        "DELETE FROM cat_assets WHERE NOT EXISTS (SELECT 1 FROM cat_file_instances i WHERE "
        "i.asset_id = cat_assets.id)"));
  }
  // Files go only after their rows, with the writer released.
  for (auto& f : files) platform::remove_file(f);
  return removed;
}

}  // namespace

Result<Json> run_catalog_ingest(const AppHandle& app, db::DbPool& pool, const std::string& root) {
  const std::filesystem::path root_path(root);
  auto info = platform::file_info(root_path, /*follow_links=*/true);
  if (!info || info->kind != platform::FileKind::Directory) return fail("not a folder: " + root);

  catalog::emit_ingest_progress(app, "scan", 0, 0, root);
  catalog::PhotoScan scan = scan_photo_groups(root_path);

  catalog::IngestWorkerShared s(app, pool);
  s.groups = std::move(scan.groups);
  s.people.resize(s.groups.size());
  s.keywords.resize(s.groups.size());
  s.mount_path = catalog::volume_mount_point(root_path);
  catalog::VolumeIdentity identity = probe_volume_identity(s.mount_path);
  s.volume_id = QTRY(record_volume(pool, identity));
  for (auto& path : scan.rejected_paths)
    s.group_errors.push(path + ": " + catalog::kNotUtf8Message);

  if (auto tool = exif::resolve_exiftool_path(app)) s.exiftool = *tool;
  s.settings = catalog::read_preview_settings(pool);
  mark_unchanged(s, QTRY(known_instances(pool, s.volume_id)));
  if (s.exiftool) read_metadata(s);

  catalog::run_ingest_workers(s, catalog::catalog_worker_count());
  const bool cancelled = catalog::CATALOG_CANCEL.load();

  remove_junk_instances(pool);
  int64_t orphans = QTRY(sweep_orphans(pool));
  const uint64_t total = s.groups.size();
  emit_ingest_progress(app, "done", total, total, "");

  Json out = Json::object();
  out["root"] = root;
  out["volume_label"] = identity.label;
  out["files_seen"] = scan.files_seen;
  out["groups"] = total;
  out["new_assets"] = s.new_assets.load();
  out["existing_assets"] = s.existing_assets.load();
  out["instances_written"] = s.instances_written.load();
  out["skipped_unchanged"] = s.skipped_unchanged.load();
  out["cancelled"] = cancelled;
  out["orphans_removed"] = orphans;
  out["derivative_errors"] = s.derivative_errors.take();
  out["hash_errors"] = s.group_errors.take();
  return out;
}

}  // namespace quillmar::commands

namespace quillmar::commands {

Result<Json> cmd_catalog_ingest(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto root = QTRY(ctx.arg<AbsolutePagePath>("root")).str();
  auto slot = catalog::CatalogTaskSlot::try_take();
  if (!slot) return fail(std::string(catalog::kIngestBusyMessage));
  catalog::CATALOG_CANCEL.store(false);
  AppHandle app = ctx.app();
  return run_blocking(app, "catalog ingest task join: ", [&] {
    return commands::run_catalog_ingest(app, *pool, root);
  });
}

Result<Json> cmd_catalog_ingest_cancel(CommandContext&) {
  catalog::CATALOG_CANCEL.store(true);
  return Json(nullptr);
}

}  // namespace quillmar::commands
