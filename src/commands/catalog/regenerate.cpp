/*
 * Makes the catalogue's preview images again at the current settings, on several threads. The
 * command takes the shared task slot and runs regenerate_previews, which loads settings, volumes
 * and items into one RegenerationRun before a worker starts. From then on those are only read, so
 * the workers need no lock for them and share work and results through the atomic counters. Each
 * item a worker takes ends in one counter: regenerated, skipped_current, skipped_offline or
 * errors.
 */
#include "commands/catalog/regenerate.h"

#include <fmt/format.h>

#include <thread>

#include "catalog/derivatives.h"
#include "catalog/ingest_progress.h"
#include "catalog/model.h"
#include "catalog/task_state.h"
#include "core/blocking_task.h"
#include "core/log.h"
#include "core/photo_kind.h"
#include "core/text.h"
#include "exif/exiftool_path.h"
#include "image/preview_maker.h"
#include "platform/catalog_fs.h"

namespace quillmar::commands {

using namespace quillmar::catalog;

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quillmar_desktop_lib::commands::catalog";
constexpr uint64_t kProgressEvery = 25;
constexpr uint64_t kLoggedFailures = 25;

// The row and the disk must both agree: a row with the right settings whose file is gone is not
// current, so the file is made again. With settings of 1600 and 85, a row of 1600 and 80 fails
// before the disk is looked at.
bool preview_is_current(RegenerationRun& run, const RegenerationItem& item) {
  if (run.force || !item.recorded) return false;
  if (item.recorded->first != static_cast<int64_t>(run.settings.preview_dim) ||
      item.recorded->second != static_cast<int64_t>(run.settings.preview_quality))
    return false;
  auto dir = catalog::derivative_dir(run.app, item.content_hash);
  // The error is dropped here because the item then goes on, and regenerate_one asks for the
  // folder again and reports the failure there.
  if (!dir) return false;
  return platform::is_plain_file(*dir / catalog::preview_file_name(item.content_hash));
}

// The first role with a reachable file wins, so a raw file is used only when no jpeg or original
// instance is found on an online volume.
std::optional<std::string> choose_source(const RegenerationRun& run, const RegenerationItem& item) {
  for (std::string_view role : {"jpeg", "original", "raw"})
    if (auto path = find_online_instance(item.instances, role, run.volumes)) return path;
  return std::nullopt;
}

// Counts a failure and says whether it is still among the first few that get a log line.
bool count_error(RegenerationRun& run) {
  // fetch_add returns the count before this failure: the 25th sees 24 and is logged, the 26th sees
  // 25 and is only counted.
  return run.errors.fetch_add(1) < kLoggedFailures;
}

void regenerate_one(RegenerationRun& run, const RegenerationItem& item) {
  if (preview_is_current(run, item)) {
    ++run.skipped_current;
    return;
  }
  auto source = choose_source(run, item);
  if (!source) {
    ++run.skipped_offline;
    return;
  }
  std::optional<fs::path> exiftool;
  if (classify_photo_extension(*source) == PhotoFileKind::Raw) exiftool = run.exiftool;

  auto dir = catalog::derivative_dir(run.app, item.content_hash);
  if (!dir) {
    LOG_WARN(kTarget, "regenerate dir: {}", dir.error().chain());
    ++run.errors;
    return;
  }
  fs::path dest = *dir / catalog::preview_file_name(item.content_hash);
  // The maker writes a temporary file beside the preview and renames it over, so the old
  // preview stays whole until the new one is complete.
  auto made = image::make_preview(*source, dest, exiftool, run.settings.preview_dim,
                                  run.settings.preview_quality);
  if (!made) {
    if (count_error(run)) LOG_WARN(kTarget, "regenerate {}: {}", *source, made.error());
    return;
  }

  int64_t bytes = static_cast<int64_t>(platform::file_size_or_zero(dest));
  std::string dest_text = dest.string();
  // A preview whose row could not be written is not counted as regenerated: the row still
  // records the old settings, so the next run makes it again.
  if (!is_valid_utf8(dest_text)) {
    if (count_error(run)) LOG_WARN(kTarget, "regenerate {}: derivative path not UTF-8", *source);
    return;
  }
  Status recorded;
  {
    // The writer is held for the two statements only; the image work above runs without it, so
    // workers can make previews side by side.
    auto writer = run.pool.writer();
    recorded = catalog::upsert_derivative(*writer, item.asset_id, "preview", dest_text, bytes,
                                          run.settings.preview_dim, run.settings.preview_quality);
    // The sync manifest is paged by updated_at, so without this touch a client whose cursor is
    // already past the asset would not be sent its new preview settings.
    if (recorded)
      recorded =
          writer
              ->exec_params("UPDATE cat_assets SET updated_at = CURRENT_TIMESTAMP WHERE id = ?1",
                            item.asset_id)
              .map([](int) {});
  }
  if (!recorded) {
    if (count_error(run))
      LOG_WARN(kTarget, "regenerate {}: recording the preview failed: {}", *source,
               recorded.error().chain());
    return;
  }
  ++run.regenerated;
}

Result<std::vector<RegenerationItem>> read_items(db::Connection& conn) {
  // The inner join leaves out assets without an instance, which have no source file; the left join
  // keeps those without a preview row, with NULL settings.
  db::Statement st = QTRY(conn.prepare(
      "SELECT a.id, a.content_hash, i.role, i.volume_id, i.rel_path, d.gen_dim, d.gen_quality FROM "
      "cat_assets a JOIN cat_file_instances i ON i.asset_id = a.id LEFT JOIN cat_derivatives d ON "
      "d.asset_id = a.id AND d.kind = 'preview' ORDER BY a.id"));
  std::vector<RegenerationItem> items;
  while (QTRY(st.step())) {
    int64_t id = st.int64(0);
    // The query's order by a.id puts the rows of one asset together, so comparing with the last
    // item is enough: ids 7, 7, 9 give two items, the first with two instances.
    if (items.empty() || items.back().asset_id != id) {
      RegenerationItem item;
      item.asset_id = id;
      item.content_hash = st.text(1);
      auto dim = st.opt_int64(5);
      auto quality = st.opt_int64(6);
      if (dim && quality) item.recorded = std::make_pair(*dim, *quality);
      items.push_back(std::move(item));
    }
    items.back().instances.push_back({st.text(2), st.int64(3), st.text(4)});
  }
  return items;
}

}  // namespace

std::optional<std::string> find_online_instance(const std::vector<RegenerationInstance>& instances,
                                                std::string_view role, const VolumeMap& volumes) {
  for (const auto& inst : instances) {
    if (inst.role != role) continue;
    auto it = volumes.find(inst.volume_id);
    if (it == volumes.end() || !it->second.online || !it->second.mount_path) continue;
    std::string path = catalog::instance_absolute_path(*it->second.mount_path, inst.rel_path);
    if (platform::is_plain_file(path)) return path;
  }
  return std::nullopt;
}

void regenerate_previews_worker(RegenerationRun& run) {
  const uint64_t total = run.items.size();
  for (;;) {
    // Tested before an index is claimed, so a cancel lets each worker finish the item in hand and
    // leaves the rest untouched.
    if (catalog::CATALOG_CANCEL.load()) return;
    uint64_t index = run.next.fetch_add(1);
    if (index >= total) return;
    // Counts items taken up, not finished: a full run of 60 sends events at 25 and 50, and
    // regenerate_previews sends the closing one.
    uint64_t taken = run.done.fetch_add(1) + 1;
    if (taken % kProgressEvery == 0)
      catalog::emit_ingest_progress(run.app, "regenerate", taken, total, "");
    regenerate_one(run, run.items[index]);
  }
}

Result<RegenerationResult> regenerate_previews(const AppHandle& app, db::DbPool& pool, bool force) {
  RegenerationRun run{app, pool, {}, force, catalog::read_preview_settings(pool), {}, std::nullopt};
  if (auto found = exif::resolve_exiftool_path(app)) run.exiftool = *found;
  {
    auto writer = pool.writer();
    for (auto& v : QTRY(catalog::list_catalog_volumes(*writer)))
      run.volumes[v.id] = VolumeState{v.mount_path, v.is_online};
  }
  {
    auto writer = pool.writer();
    run.items = QTRY(read_items(*writer));
  }

  std::vector<std::thread> workers;
  unsigned count = catalog::catalog_worker_count();
  try {
    for (unsigned i = 0; i < count; ++i)
      workers.emplace_back([&run] { regenerate_previews_worker(run); });
  } catch (...) {
    // Starting a thread can throw. The ones already running refer to run on this stack, and
    // destroying a joinable std::thread ends the process, so they are joined before the exception
    // goes on.
    for (auto& w : workers) w.join();
    throw;
  }
  for (auto& w : workers) w.join();

  RegenerationResult result;
  result.cancelled = catalog::CATALOG_CANCEL.load();
  result.total = run.items.size();
  catalog::emit_ingest_progress(app, "regenerate", result.total, result.total, "");
  result.regenerated = run.regenerated;
  result.skipped_offline = run.skipped_offline;
  result.skipped_current = run.skipped_current;
  result.errors = run.errors;
  result.settings = run.settings;
  return result;
}

Result<Json> cmd_catalog_regenerate_previews(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto force = QTRY(ctx.arg<bool>("force"));
  auto slot = CatalogTaskSlot::try_take();
  if (!slot) return fail(std::string(catalog::kTaskBusyMessage));
  // Cleared only once the slot is held: clearing it earlier could wipe out a cancel meant for the
  // task that is still running.
  catalog::CATALOG_CANCEL.store(false);
  AppHandle app = ctx.app();
  auto r = QTRY(run_blocking(
      ctx.app(), "regenerate task join: ", [&] { return regenerate_previews(app, *pool, force); }));
  Json out = Json::object();
  out["total"] = r.total;
  out["regenerated"] = r.regenerated;
  out["skipped_offline"] = r.skipped_offline;
  out["skipped_current"] = r.skipped_current;
  out["errors"] = r.errors;
  out["cancelled"] = r.cancelled;
  out["preview_dim"] = r.settings.preview_dim;
  out["preview_quality"] = r.settings.preview_quality;
  return out;
}

}  // namespace quillmar::commands
