/*
 * Answers the page's crop commands. Each one fetches the pool, then its arguments, and hands the
 * work to the crop store on the writer connection; the first failure ends the command with that
 * error.
 */
#include "commands/browse/crops.h"

#include <fmt/format.h>

#include <cmath>

#include "db/pool.h"
#include "store/crops.h"

namespace quillmar::commands {

Result<Json> cmd_crops_get(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto path = QTRY(ctx.arg<std::string>("filePath"));
  auto row = QTRY(store::get_crop(*pool->writer(), path));
  // A photo without a crop record answers null, which is not an error.
  return row ? store::photo_crop_json(*row) : Json(nullptr);
}

Result<Json> cmd_crops_get_batch(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto paths = QTRY(ctx.arg<std::vector<std::string>>("filePaths"));
  Json out = Json::object();
  // An empty list answers an empty object without taking the writer.
  if (paths.empty()) return out;
  auto rows = QTRY(store::get_crops(*pool->writer(), paths));
  // Keys are the paths of the rows that came back, so a requested path with no row has no key at
  // all.
  for (auto& row : rows) out[row.file_path] = store::photo_crop_json(row);
  return out;
}

Result<Json> cmd_crops_set(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto path = QTRY(ctx.arg<std::string>("filePath"));
  auto crop = QTRY(ctx.arg<store::CropInput>("crop"));
  QTRY_VOID(store::set_crop(*pool->writer(), path, crop));
  return nullptr;
}

Result<Json> cmd_crops_clear(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto path = QTRY(ctx.arg<std::string>("filePath"));
  QTRY_VOID(store::clear_crop(*pool->writer(), path));
  return nullptr;
}

}  // namespace quillmar::commands
