/*
 * Builds the detail answer for one catalogued asset: its row, its file instances joined in memory
 * with their volumes, and the path of its preview. The command borrows one reader connection for
 * all the queries, and the first that fails ends the answer with its error.
 */
#include "commands/catalog/detail.h"

#include <fmt/format.h>

#include "catalog/model.h"
#include "db/pool.h"

namespace quillmar::commands {

using namespace quillmar::catalog;

Result<Json> catalog_asset_detail(db::Connection& conn, int64_t asset_id) {
  // Built once; the column list has to match what cat_asset_from_row reads.
  static const std::string sql =
      fmt::format("SELECT {} FROM cat_assets WHERE id = ?1", catalog::kCatAssetColumns);
  auto asset = conn.query_one(sql, catalog::cat_asset_from_row, asset_id);
  if (!asset) return fail(catalog::with_asset_context(asset_id, std::move(asset).error()));

  auto volumes = QTRY(catalog::list_catalog_volumes(conn));
  auto instances = QTRY(catalog::list_asset_instances(conn, asset_id));

  Json views = Json::array();
  for (const auto& inst : instances) {
    // Stays null when no listed volume has the instance's id; the instance is still reported, with
    // an empty label, offline and without a path.
    const CatVolume* vol = nullptr;
    for (const auto& v : volumes) {
      if (v.id == inst.volume_id) {
        vol = &v;
        break;
      }
    }
    Json j = Json::object();
    j["id"] = inst.id;
    j["role"] = inst.role;
    j["filename"] = inst.filename;
    j["bytes"] = inst.bytes;
    j["volume_label"] = vol ? vol->label : std::string();
    j["volume_online"] = vol ? vol->is_online : false;
    // An online volume without a mount path also gives null, since there is nothing to join the
    // relative path to.
    if (vol && vol->is_online && vol->mount_path)
      j["absolute_path"] = catalog::instance_absolute_path(*vol->mount_path, inst.rel_path);
    else
      j["absolute_path"] = nullptr;
    views.push_back(std::move(j));
  }

  auto preview = QTRY(catalog::derivative_path(conn, asset_id, "preview"));

  Json out = Json::object();
  out["asset"] = to_json(*asset);
  out["instances"] = std::move(views);
  out["preview_path"] = preview ? Json(*preview) : Json(nullptr);
  return out;
}

Result<Json> cmd_catalog_asset_detail(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto asset_id = QTRY(ctx.arg<int64_t>("assetId"));
  auto reader = pool->reader();
  return catalog_asset_detail(*reader, asset_id);
}

}  // namespace quillmar::commands
