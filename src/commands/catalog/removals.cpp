#include "commands/catalog/removals.h"

#include <fmt/format.h>

#include <algorithm>

#include "catalog/derivative_deletes.h"
#include "catalog/model.h"
#include "catalog/task_state.h"
#include "core/blocking_task.h"
#include "core/log.h"
#include "db/files_to_delete.h"
#include "db/orphan_watch.h"
#include "db/transaction.h"
#include "platform/catalog_fs.h"

namespace quillmar::commands {

using namespace quillmar::catalog;

namespace {

constexpr size_t kChunk = 500;
constexpr std::string_view kTarget = "quillmar_desktop_lib::commands::catalog";

Result<std::vector<std::string>> collect_paths(db::Statement& st) {
  std::vector<std::string> out;
  while (QTRY(st.step())) out.push_back(st.text(0));
  return out;
}

// Deletes the collected files one by one; a file that cannot be deleted is passed over, and its
// record (past `recorded_after`, made by the delete of its row) stays for the next start.
uint64_t sweep_files(db::DbPool& pool, const std::vector<std::string>& paths,
                     int64_t recorded_after) {
  if (auto hook = after_removal_commit.load()) hook();
  uint64_t removed = 0;
  for (const auto& p : paths)
    if (platform::remove_file(p)) ++removed;
  // The rows and files are gone already: a failure here only leaves records the next start
  // finds without files.
  if (auto forgotten = forget_removed_files(pool, recorded_after); !forgotten)
    LOG_WARN(kTarget, "forgetting removed derivative files failed: {}", forgotten.error().chain());
  return removed;
}

// The orphans the delete before it left (and any other), on the transaction's connection.
Result<std::vector<std::string>> delete_orphans(db::Connection& conn, RemovalCounts& counts) {
  auto swept = QTRY(db::sweep_orphans(conn));
  counts.assets_removed = static_cast<uint64_t>(swept.assets_removed);
  return std::move(swept.derivative_files);
}

Json counts_json(Json j, const RemovalCounts& c) {
  j["assets_removed"] = c.assets_removed;
  j["derivative_files_removed"] = c.derivative_files_removed;
  return j;
}

}  // namespace

Result<RemovalCounts> remove_folder(db::DbPool& pool, int64_t volume_id,
                                    const std::string& folder) {
  // The folder is compared as an exact, case-sensitive prefix (never a LIKE pattern), so
  // removing "a_b" or "Photos" cannot touch "axb/..." or "photos/...". The prefix is a range
  // of the (volume, path) index: paths compare byte by byte, and "/" + 1 is "0".
  const std::string scope = folder.empty()
                                ? "i.volume_id = ?1 AND i.rel_path NOT LIKE '%/%'"
                                : "i.volume_id = ?1 AND i.rel_path >= ?2 AND i.rel_path < ?3";
  const std::string prefix = folder + "/";
  const std::string past = folder + "0";
  auto bind_scope = [&](db::Statement& st) {
    st.bind(1, volume_id);
    if (!folder.empty()) st.bind(2, prefix).bind(3, past);
  };

  // The delete and the sweep are one transaction, so the files listed are exactly those of
  // the assets the delete left without an instance (and of any orphan there was before).
  RemovalCounts counts;
  std::vector<std::string> paths;
  int64_t recorded_after = 0;
  {
    auto writer = pool.writer();
    recorded_after = QTRY(db::last_file_to_delete(*writer));
    auto tx = QTRY(db::Transaction::begin(*writer));
    db::Statement del = QTRY(writer->prepare("DELETE FROM cat_file_instances AS i WHERE " + scope));
    bind_scope(del);
    QTRY_VOID(del.run());
    paths = QTRY(delete_orphans(*writer, counts));
    QTRY_VOID(tx.commit());
  }
  counts.derivative_files_removed = sweep_files(pool, paths, recorded_after);
  return counts;
}

Result<std::pair<std::string, RemovalCounts>> forget_volume(db::DbPool& pool, int64_t volume_id) {
  RemovalCounts counts;
  std::string label;
  std::vector<std::string> paths;
  int64_t recorded_after = 0;
  {
    auto writer = pool.writer();
    recorded_after = QTRY(db::last_file_to_delete(*writer));
    auto read = writer->query_one(
        "SELECT label FROM cat_volumes WHERE id = ?1",
        [](db::Statement& row) { return row.text(0); }, volume_id);
    if (!read) return fail(catalog::with_volume_context(volume_id, std::move(read).error()));
    label = std::move(*read);

    // The label is read before the transaction begins, so the transaction's first statement
    // is a write and holds the write lock before the sweep reads.
    auto tx = QTRY(db::Transaction::begin(*writer));
    QTRY_VOID(writer->exec_params("DELETE FROM cat_volumes WHERE id = ?1", volume_id));
    paths = QTRY(delete_orphans(*writer, counts));
    QTRY_VOID(tx.commit());
  }
  counts.derivative_files_removed = sweep_files(pool, paths, recorded_after);
  return std::make_pair(std::move(label), counts);
}

Result<RemovalCounts> remove_assets(db::DbPool& pool, const std::vector<int64_t>& asset_ids) {
  RemovalCounts counts;
  if (asset_ids.empty()) return counts;
  std::vector<std::string> paths;
  const int64_t recorded_after = QTRY(db::last_file_to_delete(*pool.writer()));
  for (size_t start = 0; start < asset_ids.size(); start += kChunk) {
    size_t n = std::min(kChunk, asset_ids.size() - start);
    std::string marks;
    for (size_t i = 0; i < n; ++i) marks += i ? ",?" : "?";
    auto bind_ids = [&](db::Statement& st) {
      for (size_t i = 0; i < n; ++i) st.bind(static_cast<int>(i + 1), asset_ids[start + i]);
    };
    auto writer = pool.writer();
    db::Statement collect = QTRY(
        writer->prepare("SELECT file_path FROM cat_derivatives WHERE asset_id IN (" + marks + ")"));
    bind_ids(collect);
    auto chunk_paths = QTRY(collect_paths(collect));
    paths.insert(paths.end(), chunk_paths.begin(), chunk_paths.end());

    db::Statement del = QTRY(writer->prepare("DELETE FROM cat_assets WHERE id IN (" + marks + ")"));
    bind_ids(del);
    QTRY_VOID(del.run());
    counts.assets_removed += static_cast<uint64_t>(writer->changes());
  }
  counts.derivative_files_removed = sweep_files(pool, paths, recorded_after);
  return counts;
}

// A removal holds the catalogue task flag from its first statement to its last file delete,
// so it never runs beside an ingest or a regeneration: their workers add instances to
// existing assets and write derivative files under the same names, which a removal could
// otherwise strip from an asset that survives.
Result<Json> cmd_catalog_remove_folder(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto volume_id = QTRY(ctx.arg<int64_t>("volumeId"));
  auto folder = QTRY(ctx.arg<std::string>("folder"));
  auto slot = CatalogTaskSlot::try_take();
  if (!slot) return fail(std::string(catalog::kTaskBusyMessage));
  auto counts = QTRY(run_blocking(ctx.app(), "catalog remove folder task join: ", [&] {
    return remove_folder(*pool, volume_id, folder);
  }));
  Json j = Json::object();
  j["folder"] = folder;
  return counts_json(std::move(j), counts);
}

Result<Json> cmd_catalog_forget_volume(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto volume_id = QTRY(ctx.arg<int64_t>("volumeId"));
  auto slot = CatalogTaskSlot::try_take();
  if (!slot) return fail(std::string(catalog::kTaskBusyMessage));
  auto done = QTRY(run_blocking(ctx.app(), "catalog forget volume task join: ", [&] {
    return forget_volume(*pool, volume_id);
  }));
  Json j = Json::object();
  j["volume_label"] = done.first;
  return counts_json(std::move(j), done.second);
}

Result<Json> cmd_catalog_remove_assets(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto ids = QTRY(ctx.arg<std::vector<int64_t>>("assetIds"));
  if (ids.empty()) return counts_json(Json::object(), RemovalCounts{});
  auto slot = CatalogTaskSlot::try_take();
  if (!slot) return fail(std::string(catalog::kTaskBusyMessage));
  auto counts = QTRY(run_blocking(
      ctx.app(), "catalog remove task join: ", [&] { return remove_assets(*pool, ids); }));
  return counts_json(Json::object(), counts);
}

}  // namespace quillmar::commands
