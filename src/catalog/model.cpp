/*
 * Turns rows of the catalogue tables into structs and structs into JSON, and holds the lookups,
 * inserts and upserts on those tables. The row readers take columns by position, so each depends
 * on the order of the column list that its SELECT is built from; the two must be changed together.
 * The database functions run on the connection passed in, so the caller decides how long it is
 * held and which calls share one hold.
 */
#include "catalog/model.h"

#include <fmt/format.h>

#include "catalog/volume_online.h"

namespace quillmar::catalog {

// is_online is not a column and keeps its default here; list_catalog_volumes sets it afterwards.
CatVolume cat_volume_from_row(const db::Statement& row) {
  CatVolume v;
  v.id = row.int64(0);
  v.volume_uuid = row.text(1);
  v.label = row.text(2);
  v.mount_path = row.opt_text(3);
  v.total_bytes = row.opt_int64(4);
  v.last_seen_at = row.opt_text(5);
  v.created_at = row.text(6);
  return v;
}

// The opt_ readers are for columns that may be NULL: a new asset has no width or height, and
// perhaps no capture time.
CatAsset cat_asset_from_row(const db::Statement& row) {
  CatAsset a;
  a.id = row.int64(0);
  a.content_hash = row.text(1);
  a.capture_at = row.opt_int64(2);
  a.width = row.opt_int64(3);
  a.height = row.opt_int64(4);
  a.rating = row.int64(5);
  a.color_label = row.opt_text(6);
  a.keywords = row.opt_text(7);
  a.people = row.opt_text(8);
  a.created_at = row.text(9);
  a.updated_at = row.text(10);
  return a;
}

CatFileInstance cat_file_instance_from_row(const db::Statement& row) {
  CatFileInstance f;
  f.id = row.int64(0);
  f.asset_id = row.int64(1);
  f.volume_id = row.int64(2);
  f.rel_path = row.text(3);
  f.filename = row.text(4);
  f.bytes = row.int64(5);
  f.role = row.text(6);
  f.verified_at = row.opt_text(7);
  return f;
}

namespace {
// An absent value becomes null, so its key is still present in the object.
template <class T>
Json opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}
}  // namespace

Json to_json(const CatVolume& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["volume_uuid"] = v.volume_uuid;
  j["label"] = v.label;
  j["mount_path"] = opt(v.mount_path);
  j["total_bytes"] = opt(v.total_bytes);
  j["last_seen_at"] = opt(v.last_seen_at);
  j["created_at"] = v.created_at;
  j["is_online"] = v.is_online;
  return j;
}

Json to_json(const CatAsset& a) {
  Json j = Json::object();
  j["id"] = a.id;
  j["content_hash"] = a.content_hash;
  j["capture_at"] = opt(a.capture_at);
  j["width"] = opt(a.width);
  j["height"] = opt(a.height);
  j["rating"] = a.rating;
  j["color_label"] = opt(a.color_label);
  // Keywords and people are stored as JSON text and go out as that text: the reader gets a string
  // holding a list and must parse it again.
  j["keywords"] = opt(a.keywords);
  j["people"] = opt(a.people);
  j["created_at"] = a.created_at;
  j["updated_at"] = a.updated_at;
  return j;
}

Json to_json(const CatFileInstance& f) {
  Json j = Json::object();
  j["id"] = f.id;
  j["asset_id"] = f.asset_id;
  j["volume_id"] = f.volume_id;
  j["rel_path"] = f.rel_path;
  j["filename"] = f.filename;
  j["bytes"] = f.bytes;
  j["role"] = f.role;
  j["verified_at"] = opt(f.verified_at);
  return j;
}

// All trailing slashes of the mount path are cut before one is added: "/mnt/x//" and "a/b.jpg"
// give "/mnt/x/a/b.jpg", and a mount path of "/" gives "/a/b.jpg". The relative path is taken as
// it is.
std::string instance_absolute_path(std::string_view mount_path, std::string_view rel_path) {
  while (!mount_path.empty() && mount_path.back() == '/') mount_path.remove_suffix(1);
  std::string out(mount_path);
  out += '/';
  out += rel_path;
  return out;
}

// A volume without a mount path counts as offline.
bool mount_path_is_online(const std::optional<std::string>& mount_path) {
  return mount_path && volume_path_is_online(*mount_path);
}

// No value means that no asset has this hash; an error means that the query failed. The SQL text
// is built once, at the first call.
Result<std::optional<CatAsset>> find_asset_by_hash(db::Connection& conn,
                                                   std::string_view content_hash) {
  static const std::string sql =
      fmt::format("SELECT {} FROM cat_assets WHERE content_hash = ?1", kCatAssetColumns);
  return conn.query_optional(sql, cat_asset_from_row, content_hash);
}

// Width and height start as NULL, so that fill_asset_dimensions can set them later. The id is the
// connection's last inserted one, so no other insert may run on this connection before it is read.
Result<int64_t> insert_asset(db::Connection& conn, std::string_view content_hash,
                             std::optional<int64_t> capture_at) {
  QTRY_VOID(conn.exec_params(
      "INSERT INTO cat_assets (content_hash, capture_at, width, height) VALUES (?1, ?2, ?3, ?4)",
      content_hash, capture_at, nullptr, nullptr));
  return conn.last_insert_rowid();
}

// A file is known by its volume and relative path. When its content has changed since the last
// ingest, the existing row moves to the new asset instead of a second row appearing, and
// verified_at is renewed.
Status upsert_file_instance(db::Connection& conn, int64_t asset_id, int64_t volume_id,
                            std::string_view rel_path, std::string_view filename, int64_t bytes,
                            std::string_view role) {
  QTRY_VOID(conn.exec_params(
      "INSERT INTO cat_file_instances (asset_id, volume_id, rel_path, filename, bytes, role) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(volume_id, rel_path) DO UPDATE SET asset_id "
      "= excluded.asset_id, bytes = excluded.bytes, role = excluded.role, verified_at = "
      "CURRENT_TIMESTAMP",
      asset_id, volume_id, rel_path, filename, bytes, role));
  return {};
}

Result<std::vector<CatVolume>> list_catalog_volumes(db::Connection& conn) {
  static const std::string sql =
      fmt::format("SELECT {} FROM cat_volumes ORDER BY label", kCatVolumeColumns);
  auto volumes = QTRY(conn.query_all(sql, cat_volume_from_row));
  // Checked at every call and not stored, as a drive can come and go between calls.
  for (auto& v : volumes) v.is_online = mount_path_is_online(v.mount_path);
  return volumes;
}

// Ordered by the text of the role, so alphabetically; an asset without instances gives an empty
// list.
Result<std::vector<CatFileInstance>> list_asset_instances(db::Connection& conn, int64_t asset_id) {
  static const std::string sql =
      fmt::format("SELECT {} FROM cat_file_instances WHERE asset_id = ?1 ORDER BY role",
                  kCatFileInstanceColumns);
  return conn.query_all(sql, cat_file_instance_from_row, asset_id);
}

// Gives the recorded path and does not check that the file exists. No value means that the asset
// has no row of this kind.
Result<std::optional<std::string>> derivative_path(db::Connection& conn, int64_t asset_id,
                                                   std::string_view kind) {
  return conn.query_optional(
      "SELECT file_path FROM cat_derivatives WHERE asset_id = ?1 AND kind = ?2",
      [](db::Statement& row) { return row.text(0); }, asset_id, kind);
}

// An asset has one row for each kind, so making a JPEG again overwrites path, size and settings.
// gen_dim and gen_quality keep the long edge and quality passed in.
Status upsert_derivative(db::Connection& conn, int64_t asset_id, std::string_view kind,
                         std::string_view file_path, int64_t bytes, uint32_t long_edge,
                         uint8_t quality) {
  QTRY_VOID(conn.exec_params(
      "INSERT INTO cat_derivatives (asset_id, kind, file_path, bytes, gen_dim, gen_quality) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(asset_id, kind) DO UPDATE SET file_path = "
      "excluded.file_path, bytes = excluded.bytes, gen_dim = excluded.gen_dim, gen_quality = "
      "excluded.gen_quality",
      asset_id, kind, file_path, bytes, static_cast<int64_t>(long_edge),
      static_cast<int64_t>(quality)));
  return {};
}

// Only the outermost message of the cause is kept: "open /a" with a system error beneath it
// becomes "volume 3: open /a".
Error with_volume_context(int64_t volume_id, Error cause) {
  return Error(fmt::format("volume {}: {}", volume_id, cause.outermost()));
}

Error with_asset_context(int64_t asset_id, Error cause) {
  return Error(fmt::format("asset {}: {}", asset_id, cause.outermost()));
}

// An empty list gives no value, not "[]", so that an update using COALESCE leaves the column
// alone. Two names give text such as ["Ann","Bo"].
std::optional<std::string> string_list_column(const std::vector<std::string>& list) {
  if (list.empty()) return std::nullopt;
  return Json(list).dump();
}

}  // namespace quillmar::catalog
