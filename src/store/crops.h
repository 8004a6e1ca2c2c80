#pragma once
// The crop records of `photo_crops`, one per path text.

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/json_decode.h"
#include "db/sqlite.h"
#include "image/photo_crop.h"

namespace quillmar::store {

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

}  // namespace quillmar::store

namespace quillmar {

template <>
struct JsonDecoder<store::CropInput> {
  static Result<store::CropInput> decode(const Json& v);
};

}  // namespace quillmar
