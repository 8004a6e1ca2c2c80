#pragma once
// The read-only SQL behind the sync paths. Every function runs on a connection the caller
// holds (a reader of the pool); nothing here writes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalog/model.h"
#include "core/error.h"
#include "core/json.h"
#include "db/pool.h"
#include "db/sqlite.h"

namespace quillmar::sync {

// One row of the manifest page query, columns in select order.
struct ManifestRow {
  int64_t id = 0;
  std::string content_hash;
  std::optional<int64_t> capture_at;
  std::optional<int64_t> width;
  std::optional<int64_t> height;
  int64_t rating = 0;
  std::optional<std::string> people;
  std::optional<std::string> keywords;
  std::string updated_at;
  std::optional<std::string> filename;
  std::optional<std::string> rel_path;
  bool has_preview = false;
  std::optional<int64_t> preview_dim;
  std::optional<int64_t> preview_quality;
  std::vector<int64_t> volume_ids;  // one per file of the asset
};

// A page as read from the database, before any JSON is decoded.
struct ManifestRows {
  std::vector<ManifestRow> rows;
  bool has_more = false;
};

struct ManifestAsset {
  int64_t id = 0;
  std::string content_hash;
  std::optional<int64_t> capture_at;
  std::optional<int64_t> width;
  std::optional<int64_t> height;
  int64_t rating = 0;
  std::string filename;
  std::string folder;
  std::vector<std::string> people;
  std::vector<std::string> keywords;
  std::vector<std::string> volumes;
  bool has_preview = false;
  std::optional<std::string> preview_gen;
  std::string updated_at;
};

struct ManifestPage {
  std::vector<ManifestAsset> assets;
  std::optional<std::string> next_ts;
  std::optional<int64_t> next_id;
  bool has_more = false;
};

using VolumeLabels = std::unordered_map<int64_t, std::string>;

inline constexpr int64_t kDefaultPageLimit = 500;
inline constexpr int64_t kMaxPageLimit = 2000;

Result<int64_t> count_catalog_assets(db::Connection& conn);
Result<std::vector<int64_t>> list_catalog_asset_ids(db::Connection& conn);

// Takes a reader, lists the volumes (online or not) and lets the reader go.
Result<std::vector<catalog::CatVolume>> list_catalog_volumes_via_reader(db::DbPool& pool);

// The assets strictly after the cursor (updated_at, id), at most `limit` of them, with one row
// beyond telling whether more follow; any error fails the whole page. The plain form runs the
// statement without the read indexes' rewrite (tests compare the two).
Result<ManifestRows> read_manifest_rows(db::Connection& conn, std::string_view since_ts,
                                        int64_t since_id, int64_t limit,
                                        catalog::QueryForm form = catalog::QueryForm::Indexed);
// The page's assets from its rows, with no database: the reader can be let go first.
ManifestPage build_manifest_page(ManifestRows rows, const VolumeLabels& labels);
// Both of the above.
Result<ManifestPage> fetch_manifest_page(db::Connection& conn, std::string_view since_ts,
                                         int64_t since_id, int64_t limit,
                                         const VolumeLabels& labels,
                                         catalog::QueryForm form = catalog::QueryForm::Indexed);

// Reads one row of the plain page statement; a value of another storage type is an error.
Result<ManifestRow> map_manifest_row(const db::Statement& row);

// A column text that must be a JSON array of strings as a whole; anything else is empty.
std::vector<std::string> string_array_or_empty(const std::optional<std::string>& text);

// Compact JSON, keys in the protocol's order.
Json to_json(const ManifestAsset& asset);
Json to_json(const ManifestPage& page);
// The same text as the compact dump of `to_json(page)`, written without the JSON tree.
std::string manifest_page_text(const ManifestPage& page);

}  // namespace quillmar::sync
