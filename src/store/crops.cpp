/*
 * Stores crop records in `photo_crops` keyed by path text and converts them to and from JSON.
 * Reads share one column list and one row mapper, so a single lookup and a bulk lookup build the
 * same record. A decoded input goes to the upsert, which leaves one row per path. Database errors
 * travel back in the result, except through the lookup that turns them into an empty optional.
 */
#include "store/crops.h"

#include <fmt/format.h>

#include <cmath>

#include "core/json_float.h"
#include "db/pool.h"

namespace quillmar::store {

namespace {

constexpr size_t kInListLimit = 500;
// The column order is a contract with `read_row`, which picks values by position; change both
// together.
constexpr std::string_view kSelect =
    "SELECT file_path, crop_x, crop_y, crop_w, crop_h, rotation_deg FROM photo_crops";

PhotoCrop read_row(db::Statement& st) {
  return PhotoCrop{st.text(0),
                   static_cast<float>(st.dbl(1)),
                   static_cast<float>(st.dbl(2)),
                   static_cast<float>(st.dbl(3)),
                   static_cast<float>(st.dbl(4)),
                   static_cast<float>(st.dbl(5))};
}

}  // namespace

Json photo_crop_json(const PhotoCrop& c) {
  Json out = Json::object();
  out["file_path"] = c.file_path;
  out["crop_x"] = json_f32_shortest_digits_or_null(c.crop_x);
  out["crop_y"] = json_f32_shortest_digits_or_null(c.crop_y);
  out["crop_w"] = json_f32_shortest_digits_or_null(c.crop_w);
  out["crop_h"] = json_f32_shortest_digits_or_null(c.crop_h);
  out["rotation_deg"] = json_f32_shortest_digits_or_null(c.rotation_deg);
  return out;
}

Result<std::optional<PhotoCrop>> get_crop(db::Connection& conn, const std::string& file_path) {
  return conn.query_optional(fmt::format("{} WHERE file_path = ?1", kSelect), read_row, file_path);
}

std::optional<PhotoCrop> load_crops(db::Connection& conn, const std::string& file_path) {
  auto row = get_crop(conn, file_path);
  // A failed query and a path without a row both end as nullopt here; call `get_crop` where the
  // difference matters.
  return row ? *row : std::nullopt;
}

Result<std::vector<PhotoCrop>> get_crops(db::Connection& conn,
                                         const std::vector<std::string>& file_paths) {
  std::vector<PhotoCrop> out;
  // 1,200 paths run as lists of 500, 500 and 200; an empty input runs no query. Rows follow no
  // input order, and a path repeated within one list yields one row, but repeated across two lists
  // yields two.
  for (size_t start = 0; start < file_paths.size(); start += kInListLimit) {
    size_t n = std::min(kInListLimit, file_paths.size() - start);
    std::string marks;
    for (size_t i = 0; i < n; ++i) marks += i ? ",?" : "?";
    auto st = QTRY(conn.prepare(fmt::format("{} WHERE file_path IN ({})", kSelect, marks)));
    // SQLite numbers parameters from 1, hence `i + 1`.
    for (size_t i = 0; i < n; ++i) st.bind(static_cast<int>(i + 1), file_paths[start + i]);
    while (QTRY(st.step())) out.push_back(read_row(st));
  }
  return out;
}

Status set_crop(db::Connection& conn, const std::string& file_path, const CropInput& c) {
  // The conflict clause needs a unique `file_path`. Widening float to double is exact, so the
  // narrowing in `read_row` restores the same finite values.
  QTRY_VOID(conn.exec_params(
      "INSERT INTO photo_crops (file_path, crop_x, crop_y, crop_w, crop_h, rotation_deg, "
      "updated_at) VALUES (?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP) ON CONFLICT(file_path) DO UPDATE "
      "SET crop_x = excluded.crop_x, crop_y = excluded.crop_y, crop_w = excluded.crop_w, "
      "crop_h = excluded.crop_h, rotation_deg = excluded.rotation_deg, "
      "updated_at = CURRENT_TIMESTAMP",
      file_path, static_cast<double>(c.crop_x), static_cast<double>(c.crop_y),
      static_cast<double>(c.crop_w), static_cast<double>(c.crop_h),
      static_cast<double>(c.rotation_deg)));
  return {};
}

Status clear_crop(db::Connection& conn, const std::string& file_path) {
  QTRY_VOID(conn.exec_params("DELETE FROM photo_crops WHERE file_path = ?1", file_path));
  return {};
}

}  // namespace quillmar::store

namespace quillmar {

Result<store::CropInput> JsonDecoder<store::CropInput>::decode(const Json& v) {
  store::CropInput in;
  RecordReader r(v, "struct CropInput", 5);
  QTRY_VOID(r.required("crop_x", in.crop_x));
  QTRY_VOID(r.required("crop_y", in.crop_y));
  QTRY_VOID(r.required("crop_w", in.crop_w));
  QTRY_VOID(r.required("crop_h", in.crop_h));
  QTRY_VOID(r.required("rotation_deg", in.rotation_deg));
  QTRY_VOID(r.finish());
  return in;
}

}  // namespace quillmar
