#pragma once
// The catalogue's row records and the small readers and writers that several catalogue
// operations share. Every function runs on a connection the caller holds (in practice the
// writer) and starts no transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "db/sqlite.h"

namespace quillmar::catalog {

// Column lists: every statement that selects a whole record is built from these, so the
// column order always matches the record's reader.
inline constexpr std::string_view kCatVolumeColumns =
    "id, volume_uuid, label, mount_path, total_bytes, last_seen_at, created_at";
inline constexpr std::string_view kCatAssetColumns =
    "id, content_hash, capture_at, width, height, rating, color_label, keywords, people, "
    "created_at, updated_at";
inline constexpr std::string_view kCatFileInstanceColumns =
    "id, asset_id, volume_id, rel_path, filename, bytes, role, verified_at";

struct CatVolume {
  int64_t id = 0;
  std::string volume_uuid;
  std::string label;
  std::optional<std::string> mount_path;
  std::optional<int64_t> total_bytes;
  std::optional<std::string> last_seen_at;
  std::string created_at;
  bool is_online = false;  // computed on every read, never stored
};

struct CatAsset {
  int64_t id = 0;
  std::string content_hash;
  std::optional<int64_t> capture_at;
  std::optional<int64_t> width;
  std::optional<int64_t> height;
  int64_t rating = 0;
  std::optional<std::string> color_label;
  std::optional<std::string> keywords;
  std::optional<std::string> people;
  std::string created_at;
  std::string updated_at;
};

struct CatFileInstance {
  int64_t id = 0;
  int64_t asset_id = 0;
  int64_t volume_id = 0;
  std::string rel_path;
  std::string filename;
  int64_t bytes = 0;
  std::string role;
  std::optional<std::string> verified_at;
};

struct CatDerivative {
  int64_t asset_id = 0;
  std::string kind;
  std::string file_path;
  int64_t bytes = 0;
  std::optional<int64_t> gen_dim;
  std::optional<int64_t> gen_quality;
};

// Row readers over the column lists above (column 0 first).
CatVolume cat_volume_from_row(const db::Statement& row);  // is_online false
CatAsset cat_asset_from_row(const db::Statement& row);
CatFileInstance cat_file_instance_from_row(const db::Statement& row);

// The records as the page sees them: snake_case keys in field order, null for none.
Json to_json(const CatVolume& v);
Json to_json(const CatAsset& a);
Json to_json(const CatFileInstance& f);

// Absolute path of an instance: the mount path without trailing "/", then "/", then rel_path.
std::string instance_absolute_path(std::string_view mount_path, std::string_view rel_path);

// A volume is online when its mount path is set and the file system answers a metadata
// query for it (any kind of entry).
bool mount_path_is_online(const std::optional<std::string>& mount_path);

Result<std::optional<CatAsset>> find_asset_by_hash(db::Connection& conn,
                                                   std::string_view content_hash);
// Inserts a new asset (width and height NULL); a hash already present fails on UNIQUE.
Result<int64_t> insert_asset(db::Connection& conn, std::string_view content_hash,
                             std::optional<int64_t> capture_at);
// One place holds one instance: a known (volume, rel_path) moves to `asset_id` and is
// marked verified; its filename stays as stored.
Status upsert_file_instance(db::Connection& conn, int64_t asset_id, int64_t volume_id,
                            std::string_view rel_path, std::string_view filename, int64_t bytes,
                            std::string_view role);
// All volumes by label (byte-wise), each with its online flag.
Result<std::vector<CatVolume>> list_catalog_volumes(db::Connection& conn);
// The instances of one asset, ascending by role text.
Result<std::vector<CatFileInstance>> list_asset_instances(db::Connection& conn, int64_t asset_id);

// Derivative rows.
Result<std::optional<std::string>> derivative_path(db::Connection& conn, int64_t asset_id,
                                                   std::string_view kind);
Status upsert_derivative(db::Connection& conn, int64_t asset_id, std::string_view kind,
                         std::string_view file_path, int64_t bytes, uint32_t long_edge,
                         uint8_t quality);

// "volume <id>: <cause>" / "asset <id>: <cause>"; the cause is consumed.
Error with_volume_context(int64_t volume_id, Error cause);
Error with_asset_context(int64_t asset_id, Error cause);

// A list of texts as the people/keywords columns hold it: a compact JSON array, or none
// for an empty list.
std::optional<std::string> string_list_column(const std::vector<std::string>& list);

// How a catalogue listing is read. `Plain` runs the straightforward statements (a per-asset EXISTS
// for each filter, the whole table ordered) that the default form must answer byte for byte alike;
// tests and the benchmark compare the two.
enum class QueryForm { Indexed, Plain };

}  // namespace quillmar::catalog
