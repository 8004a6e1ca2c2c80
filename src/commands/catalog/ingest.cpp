/*
 * Brings a folder of photos into the catalogue: it scans for photo groups, records the volume,
 * marks groups that need no work, reads people and keywords, runs the workers and finally sweeps
 * out orphaned rows and files. One IngestWorkerShared carries the state between these steps, and
 * its groups, people, keywords and unchanged lists share the same index. mark_unchanged must come
 * before read_metadata, which consults its flags. The commands at the end allow one run at a time
 * and pass cancellation through the global CATALOG_CANCEL flag.
 */
#include "commands/catalog/ingest.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>
#include <unordered_map>

#include "catalog/derivative_deletes.h"
#include "catalog/ingest_progress.h"
#include "catalog/ingest_worker.h"
#include "catalog/photo_groups.h"
#include "catalog/task_state.h"
#include "catalog/volume_identity.h"
#include "commands/page_path.h"
#include "core/blocking_task.h"
#include "core/log.h"
#include "db/files_to_delete.h"
#include "db/orphan_watch.h"
#include "db/transaction.h"
#include "exif/exiftool_path.h"
#include "exif/exiftool_pool.h"
#include "exif/metadata_source.h"
#include "exif/people_keywords.h"
#include "platform/catalog_fs.h"

namespace quillmar::commands {

using namespace quillmar::catalog;

namespace {

// Progress is sent and cancellation looked at between batches, so a cancel waits for at most this
// many paths here.
constexpr size_t kMetadataBatch = 400;

// Inserts the volume or refreshes the row with the same UUID, so a drive mounted elsewhere keeps
// its id and the instances tied to it.
Result<int64_t> record_volume(db::DbPool& pool, const VolumeIdentity& id) {
  auto w = pool.writer();
  QTRY_VOID(w->exec_params(
      "INSERT INTO cat_volumes (volume_uuid, label, mount_path, total_bytes, last_seen_at) "
      "VALUES (?1, ?2, ?3, ?4, CURRENT_TIMESTAMP) ON CONFLICT(volume_uuid) DO UPDATE SET label = "
      "excluded.label, mount_path = excluded.mount_path, total_bytes = excluded.total_bytes, "
      "last_seen_at = CURRENT_TIMESTAMP",
      id.volume_uuid, id.label, id.mount_path, id.total_bytes));
  // The id is looked up by UUID because SQLite's last insert id does not change when the upsert
  // takes its update branch.
  return w->query_one(
      "SELECT id FROM cat_volumes WHERE volume_uuid = ?1",
      [](db::Statement& r) { return r.int64(0); }, id.volume_uuid);
}

// The folder that holds every member of the run, relative to the mount, with its trailing
// "/"; empty when the members share none below the mount (the whole volume is read then).
std::string common_folder(const std::vector<std::string>& rel_paths) {
  if (rel_paths.empty()) return {};
  std::string_view common = rel_paths.front();
  for (const auto& rel : rel_paths) {
    // The common prefix can end inside a name: "2024/a/1.jpg" and "2024/ab/2.jpg" share "2024/a",
    // and the cut at the last slash below turns that into "2024/".
    size_t n = 0;
    while (n < common.size() && n < rel.size() && common[n] == rel[n]) ++n;
    common = common.substr(0, n);
  }
  const size_t slash = common.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(common.substr(0, slash + 1));
}

// The volume's instances under `folder` (all of them when it is empty) whose asset has both
// derivatives. The folder is a range of the (volume, path) index: "/" + 1 is "0", and the
// paths compare byte by byte.
Result<std::unordered_map<std::string, int64_t>> known_instances(db::DbPool& pool,
                                                                 int64_t volume_id,
                                                                 const std::string& folder) {
  // An instance whose asset lacks a thumb or a preview is left out of the answer, so its group
  // does not pass as unchanged and the derivatives get another chance.
  constexpr std::string_view kDerivatives =
      " AND EXISTS (SELECT 1 FROM cat_derivatives d WHERE d.asset_id = i.asset_id AND d.kind = "
      "'thumb') AND EXISTS (SELECT 1 FROM cat_derivatives d WHERE d.asset_id = i.asset_id AND "
      "d.kind = 'preview')";
  auto read = [](db::Statement& r) { return std::pair(r.text(0), r.int64(1)); };
  auto w = pool.writer();
  std::vector<std::pair<std::string, int64_t>> rows;
  if (folder.empty()) {
    rows = QTRY(w->query_all(
        fmt::format("SELECT i.rel_path, i.bytes FROM cat_file_instances i WHERE i.volume_id = ?1{}",
                    kDerivatives),
        read, volume_id));
  } else {
    std::string past = folder;
    // This relies on folder ending in "/", as common_folder returns it. "2024/" gives the upper
    // bound "20240", which lies after every path below "2024/".
    past.back() = '/' + 1;
    rows = QTRY(w->query_all(
        fmt::format("SELECT i.rel_path, i.bytes FROM cat_file_instances i WHERE i.volume_id = ?1 "
                    "AND i.rel_path >= ?2 AND i.rel_path < ?3{}",
                    kDerivatives),
        read, volume_id, folder, past));
  }
  return std::unordered_map<std::string, int64_t>(rows.begin(), rows.end());
}

// Each group's members' paths on the volume, in group order.
std::vector<std::vector<std::string>> member_rel_paths(const catalog::IngestWorkerShared& s) {
  std::vector<std::vector<std::string>> out;
  out.reserve(s.groups.size());
  for (const auto& g : s.groups) {
    auto& rels = out.emplace_back();
    for (const auto& m : g.members) rels.push_back(relative_path_on_volume(m.path, s.mount_path));
  }
  return out;
}

// Flags the groups whose members are all known on this volume with the same size. One new, resized
// or unreadable member makes the whole group count as changed. A file's size is compared, not its
// time or content.
Status mark_unchanged(db::DbPool& pool, catalog::IngestWorkerShared& s) {
  // Sized before the early returns, so later steps can index it for every group even when nothing
  // is known yet.
  s.unchanged.assign(s.groups.size(), 0);
  const auto rels = member_rel_paths(s);
  std::vector<std::string> all;
  for (const auto& group : rels) all.insert(all.end(), group.begin(), group.end());
  if (all.empty()) return {};
  // Asking only for the folder the members share keeps the answer small when a small part of a
  // large volume is ingested.
  const auto known = QTRY(known_instances(pool, s.volume_id, common_folder(all)));
  if (known.empty()) return {};
  for (size_t i = 0; i < s.groups.size(); ++i) {
    bool same = true;
    for (size_t k = 0; k < s.groups[i].members.size() && same; ++k) {
      auto it = known.find(rels[i][k]);
      auto info = platform::file_info(s.groups[i].members[k].path);
      same = it != known.end() && info && static_cast<int64_t>(info->size) == it->second;
    }
    s.unchanged[i] = same;
  }
  return {};
}

// Fills people and keywords for the groups that are not unchanged. A failed read leaves the lists
// of its groups empty and does not stop the ingest.
void read_metadata(catalog::IngestWorkerShared& s) {
  struct Item {
    std::string path;
    // Index into groups, kept because skipped groups make queue positions and group positions
    // differ.
    size_t group;
  };
  std::vector<Item> queue;
  for (size_t i = 0; i < s.groups.size(); ++i) {
    if (s.unchanged[i]) continue;
    const auto& g = s.groups[i];
    std::string primary = g.primary_path.string();
    std::string source = exif::metadata_source_path(primary);
    // When the metadata would come from the primary file itself and the group is rendered from
    // another file, that other file is read instead.
    if (source == primary && g.render_path != g.primary_path) source = g.render_path.string();
    queue.push_back({std::move(source), i});
  }
  // Each batch is read in parts side by side, one per kept ExifTool process.
  const size_t width = exif::exiftool_pool_width();
  for (size_t offset = 0; offset < queue.size(); offset += kMetadataBatch) {
    if (CATALOG_CANCEL.load()) return;
    emit_ingest_progress(s.app, "metadata", offset, queue.size(), "");
    const size_t end = std::min(queue.size(), offset + kMetadataBatch);
    // Rounded up so that no more than width parts arise: 400 paths at width 3 give parts of 134,
    // 134 and 132.
    const size_t part = (end - offset + width - 1) / width;
    auto read_part = [&](size_t from, size_t to) {
      std::vector<std::string> paths;
      for (size_t k = from; k < to; ++k) paths.push_back(queue[k].path);
      auto answers = exif::exiftool_read_people_keywords(*s.exiftool, paths);
      if (!answers) {
        // Only this part is lost; the other parts and later batches are still read.
        LOG_WARN(kCatalogLogTarget, "catalog meta batch at {} failed: {}", from,
                 answers.error().outermost());
        return;
      }
      // Answers are matched to paths by position, and the second test guards against an answer
      // list shorter than the request.
      for (size_t k = from; k < to && k - from < answers->size(); ++k) {
        auto& a = (*answers)[k - from];
        // The parts write without a lock because each queue entry belongs to a different group,
        // and the lists were sized before the threads started.
        s.people[queue[k].group] = std::move(a.people);
        s.keywords[queue[k].group] = std::move(a.keywords);
      }
    };
    std::vector<std::thread> parts;
    for (size_t from = offset + part; from < end; from += part)
      parts.emplace_back(read_part, from, std::min(end, from + part));
    // The calling thread reads the first part itself, so one thread fewer is started; the loop
    // above begins at the second part.
    read_part(offset, std::min(end, offset + part));
    for (auto& t : parts) t.join();
  }
}

// Junk companions on every volume, then the orphans, in one transaction so the derivative
// files listed are those of the assets deleted. The junk delete goes first: it is a write, so
// the transaction holds the write lock before it reads.
Result<int64_t> sweep_catalogue(db::DbPool& pool) {
  db::OrphanSweep swept;
  int64_t recorded_after = 0;
  {
    auto w = pool.writer();
    // Read before the transaction deletes anything, so the mark handed to forget_removed_files
    // below predates this sweep.
    recorded_after = QTRY(db::last_file_to_delete(*w));
    auto tx = QTRY(db::Transaction::begin(*w));
    auto junk = db::delete_junk_instances(*w);
    // A failed junk cleanup is only logged and the orphan sweep goes on, while a failed sweep or
    // commit ends the function before any file is removed.
    if (!junk)
      LOG_WARN(kCatalogLogTarget, "AppleDouble cleanup failed: {}", junk.error().chain());
    else if (*junk > 0)
      LOG_INFO(kCatalogLogTarget, "catalog: removed {} AppleDouble junk instances", *junk);
    swept = QTRY(db::sweep_orphans(*w));
    QTRY_VOID(tx.commit());
  }
  // Files go only after their rows, with the writer released; a file left by a failed delete
  // (or a kill before it) keeps its record for the next start.
  for (auto& f : swept.derivative_files) platform::remove_file(f);
  if (auto forgotten = catalog::forget_removed_files(pool, recorded_after); !forgotten)
    LOG_WARN(kCatalogLogTarget, "forgetting removed derivative files failed: {}",
             forgotten.error().chain());
  return swept.assets_removed;
}

}  // namespace

Result<Json> run_catalog_ingest(const AppHandle& app, db::DbPool& pool, const std::string& root) {
  const std::filesystem::path root_path(root);
  // Links are followed, so a link to a folder is accepted as the root.
  auto info = platform::file_info(root_path, /*follow_links=*/true);
  if (!info || info->kind != platform::FileKind::Directory) return fail("not a folder: " + root);

  catalog::emit_ingest_progress(app, "scan", 0, 0, root);
  catalog::PhotoScan scan = scan_photo_groups(root_path);

  catalog::IngestWorkerShared s(app, pool);
  s.groups = std::move(scan.groups);
  // One slot per group from the start, so a group without metadata has empty lists and the indexes
  // stay aligned.
  s.people.resize(s.groups.size());
  s.keywords.resize(s.groups.size());
  s.mount_path = catalog::volume_mount_point(root_path);
  catalog::VolumeIdentity identity = probe_volume_identity(s.mount_path);
  s.volume_id = QTRY(record_volume(pool, identity));
  // Paths turned away by the scan are reported with the group errors, which leave under
  // "hash_errors" in the answer.
  for (auto& path : scan.rejected_paths)
    s.group_errors.push(path + ": " + catalog::kNotUtf8Message);

  if (auto tool = exif::resolve_exiftool_path(app)) s.exiftool = *tool;
  s.settings = catalog::read_preview_settings(pool);
  QTRY_VOID(mark_unchanged(pool, s));
  // Without ExifTool the ingest still runs, and people and keywords stay empty.
  if (s.exiftool) read_metadata(s);

  catalog::run_ingest_workers(s, catalog::catalog_worker_count());
  // Captured before the sweep, so a cancel that arrives during the sweep is not reported as having
  // cut the ingest short.
  const bool cancelled = catalog::CATALOG_CANCEL.load();

  // The sweep and the "done" message also follow a cancelled run, so the page sees an end either
  // way.
  int64_t orphans = QTRY(sweep_catalogue(pool));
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
  // Cleared only once the slot is held; otherwise a refused second call would wipe out a cancel
  // meant for the running ingest.
  catalog::CATALOG_CANCEL.store(false);
  AppHandle app = ctx.app();
  return run_blocking(app, "catalog ingest task join: ", [&] {
    return commands::run_catalog_ingest(app, *pool, root);
  });
}

// Only raises the flag and returns without waiting for the ingest to stop. With no ingest running
// it has no lasting effect on the next one, which clears the flag at its start.
Result<Json> cmd_catalog_ingest_cancel(CommandContext&) {
  catalog::CATALOG_CANCEL.store(true);
  return Json(nullptr);
}

}  // namespace quillmar::commands
