#pragma once
// The crop records of `photo_crops`, one per path text, and the four crop commands.

#include <optional>
#include <string>
#include <vector>

#include "commands/command.h"
#include "core/json_decode.h"
#include "db/sqlite.h"
#include "image/photo_crop.h"

namespace quillmar::crops {

using image::PhotoCrop;

// The five values `crops_set` receives: an object with snake_case keys or an array of five.
struct CropInput {
  float crop_x = 0, crop_y = 0, crop_w = 1, crop_h = 1, rotation_deg = 0;
};

Json photo_crop_json(const PhotoCrop& crop);

// The stored crop of one path; any database failure counts as none.
std::optional<PhotoCrop> load_crops(db::Connection& conn, const std::string& file_path);

Result<std::optional<PhotoCrop>> get_crop(db::Connection& conn, const std::string& file_path);
// Rows for the paths that have one, in IN lists of at most 500.
Result<std::vector<PhotoCrop>> get_crops(db::Connection& conn,
                                         const std::vector<std::string>& file_paths);
Status set_crop(db::Connection& conn, const std::string& file_path, const CropInput& crop);
Status clear_crop(db::Connection& conn, const std::string& file_path);

}  // namespace quillmar::crops

namespace quillmar {

template <>
struct JsonDecoder<crops::CropInput> {
  static Result<crops::CropInput> decode(const Json& v);
};

Result<Json> cmd_crops_get(CommandContext& ctx);
Result<Json> cmd_crops_get_batch(CommandContext& ctx);
Result<Json> cmd_crops_set(CommandContext& ctx);
Result<Json> cmd_crops_clear(CommandContext& ctx);

}  // namespace quillmar
