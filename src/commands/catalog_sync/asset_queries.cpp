/*
 * Reads the catalogue for sync clients, chiefly as a manifest cut into pages. fetch_manifest_page
 * runs the page query from an (updated_at, id) cursor, turns each row into a ManifestRow, and then
 * builds a ManifestAsset from it, with a second query per asset for its volumes. The cursor of the
 * last asset goes out with the page, and the caller passes it back to get the next one. Both
 * queries are cached statements, so each path that leaves a read loop resets them first.
 */
#include "commands/catalog_sync/asset_queries.h"

#include <fmt/format.h>

#include <algorithm>

#include "db/row_reader.h"

namespace quillmar::catalog_sync {

namespace {

using db::RowReader;
using db::storage_type_name;

// The cursor's first test is implied by the second; it lets the (updated_at, id) index start
// at the cursor instead of walking every earlier asset.
constexpr std::string_view kPlainPageSql =
    "SELECT a.id, a.content_hash, a.capture_at, a.width, a.height, a.rating, a.people, "
    "a.keywords, a.updated_at, "
    "(SELECT filename FROM cat_file_instances i2 WHERE i2.asset_id = a.id ORDER BY CASE i2.role "
    "WHEN 'raw' THEN 0 WHEN 'original' THEN 1 ELSE 2 END LIMIT 1) AS filename, "
    "(SELECT rel_path FROM cat_file_instances i3 WHERE i3.asset_id = a.id ORDER BY CASE i3.role "
    "WHEN 'raw' THEN 0 WHEN 'original' THEN 1 ELSE 2 END LIMIT 1) AS rel_path, "
    "EXISTS (SELECT 1 FROM cat_derivatives d WHERE d.asset_id = a.id AND d.kind = 'preview') AS "
    "has_preview, "
    "(SELECT d2.gen_dim FROM cat_derivatives d2 WHERE d2.asset_id = a.id AND d2.kind = "
    "'preview') AS preview_dim, "
    "(SELECT d3.gen_quality FROM cat_derivatives d3 WHERE d3.asset_id = a.id AND d3.kind = "
    "'preview') AS preview_quality "
    "FROM cat_assets a WHERE a.updated_at >= ?1 AND ((a.updated_at > ?1) OR (a.updated_at = ?1 "
    "AND a.id > ?2)) "
    "ORDER BY a.updated_at, a.id LIMIT ?3";

// The same answer read from the manifest's covering indexes: an asset has at most one preview
// (its (asset, kind) pair is unique), so one join gives its three preview columns, and the
// first file by role comes from the (asset, role rank, id) index without a sort.
constexpr std::string_view kPageSql =
    "SELECT a.id, a.content_hash, a.capture_at, a.width, a.height, a.rating, a.people, "
    "a.keywords, a.updated_at, "
    "(SELECT filename FROM cat_file_instances i2 WHERE i2.asset_id = a.id ORDER BY CASE i2.role "
    "WHEN 'raw' THEN 0 WHEN 'original' THEN 1 ELSE 2 END, i2.id LIMIT 1) AS filename, "
    "(SELECT rel_path FROM cat_file_instances i3 WHERE i3.asset_id = a.id ORDER BY CASE i3.role "
    "WHEN 'raw' THEN 0 WHEN 'original' THEN 1 ELSE 2 END, i3.id LIMIT 1) AS rel_path, "
    "p.asset_id IS NOT NULL AS has_preview, p.gen_dim AS preview_dim, "
    "p.gen_quality AS preview_quality "
    "FROM cat_assets a LEFT JOIN cat_derivatives p ON p.asset_id = a.id AND p.kind = 'preview' "
    "WHERE a.updated_at >= ?1 AND ((a.updated_at > ?1) OR (a.updated_at = ?1 AND a.id > ?2)) "
    "ORDER BY a.updated_at, a.id LIMIT ?3";

constexpr std::string_view kVolumeIdsSql =
    "SELECT volume_id FROM cat_file_instances WHERE asset_id = ?1";

// "2024/05/a.jpg" gives "2024/05"; a file at the top of its volume and a missing path both give
// "".
std::string folder_of(const std::optional<std::string>& rel_path) {
  if (!rel_path) return {};
  size_t slash = rel_path->rfind('/');
  return slash == std::string::npos ? std::string() : rel_path->substr(0, slash);
}

Json optional_json(const std::optional<int64_t>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

Result<int64_t> count_catalog_assets(db::Connection& conn) {
  return conn.query_one("SELECT COUNT(*) FROM cat_assets",
                        [](db::Statement& s) { return s.int64(0); });
}

Result<std::vector<int64_t>> list_catalog_asset_ids(db::Connection& conn) {
  return conn.query_all("SELECT id FROM cat_assets ORDER BY id",
                        [](db::Statement& s) { return s.int64(0); });
}

Result<std::vector<catalog::CatVolume>> list_catalog_volumes_via_reader(db::DbPool& pool) {
  auto reader = pool.reader();
  return catalog::list_catalog_volumes(*reader);
}

// The indexes follow the column order of both page queries, so a column added or moved in one must
// change in the other and here. Reading goes on past a bad column; the error is looked at once,
// before the row is handed out.
Result<ManifestRow> map_manifest_row(const db::Statement& row) {
  RowReader r(row);
  ManifestRow m;
  m.id = r.integer(0);
  m.content_hash = r.text(1);
  m.capture_at = r.opt_integer(2);
  m.width = r.opt_integer(3);
  m.height = r.opt_integer(4);
  m.rating = r.integer(5);
  m.people = r.opt_text(6);
  m.keywords = r.opt_text(7);
  m.updated_at = r.text(8);
  m.filename = r.opt_text(9);
  m.rel_path = r.opt_text(10);
  m.has_preview = r.integer(11) != 0;
  m.preview_dim = r.opt_integer(12);
  m.preview_quality = r.opt_integer(13);
  if (r.error) return fail(std::move(*r.error));
  return m;
}

// All or nothing: NULL, text that is not JSON, a value that is not an array, or a single item that
// is not a string gives an empty list. So ["a", 3] yields nothing, not "a", and a damaged field
// does not fail the page.
std::vector<std::string> string_array_or_empty(const std::optional<std::string>& text) {
  if (!text) return {};
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<std::string> out;
  out.reserve(parsed->size());
  for (const auto& item : *parsed) {
    if (!item.is_string()) return {};
    out.push_back(item.get<std::string>());
  }
  return out;
}

// The cursor is exclusive. After (T, 7), an asset with id 8 and the same updated_at T comes next,
// while id 7 is not repeated; the id keeps assets changed in the same second apart.
Result<ManifestPage> fetch_manifest_page(db::Connection& conn, std::string_view since_ts,
                                         int64_t since_id, int64_t limit,
                                         const VolumeLabels& labels, catalog::QueryForm form) {
  std::vector<ManifestRow> rows;
  {
    db::StatementRef page =
        QTRY(conn.cached(form == catalog::QueryForm::Plain ? kPlainPageSql : kPageSql));
    // One row more than asked for shows whether another page follows, without a count. With a
    // limit of 100, 101 rows set has_more and the last is dropped; 100 rows or fewer mean the end.
    page->bind(1, since_ts).bind(2, since_id).bind(3, limit + 1);
    for (;;) {
      auto more = page->step();
      if (!more) {
        // A cached statement outlives this call. Left in the middle of its rows, it would keep its
        // read open in SQLite and refuse new bindings at the next use.
        page->reset();
        return fail(std::move(more).error());
      }
      if (!*more) break;
      auto row = map_manifest_row(*page);
      if (!row) {
        page->reset();
        return fail(std::move(row).error());
      }
      rows.push_back(std::move(*row));
    }
    page->reset();
  }

  ManifestPage out;
  out.has_more = static_cast<int64_t>(rows.size()) > limit;
  if (out.has_more) rows.resize(static_cast<size_t>(limit));

  db::StatementRef volumes = QTRY(conn.cached(kVolumeIdsSql));
  out.assets.reserve(rows.size());
  for (auto& row : rows) {
    ManifestAsset a;
    a.id = row.id;
    a.content_hash = std::move(row.content_hash);
    a.capture_at = row.capture_at;
    a.width = row.width;
    a.height = row.height;
    a.rating = row.rating;
    a.filename = row.filename.value_or(std::string());
    a.folder = folder_of(row.rel_path);
    a.people = string_array_or_empty(row.people);
    a.keywords = string_array_or_empty(row.keywords);
    volumes->bind(1, row.id);
    for (;;) {
      auto more = volumes->step();
      if (!more) {
        volumes->reset();
        return fail(std::move(more).error());
      }
      if (!*more) break;
      // SQLite would quietly convert another type, text such as "x" becoming 0, and the label
      // lookup would then run on a wrong id; the check turns that into an error.
      if (sqlite3_column_type(volumes->raw(), 0) != SQLITE_INTEGER) {
        volumes->reset();
        return fail(fmt::format("Invalid column type {} at index: 0, name: volume_id",
                                storage_type_name(sqlite3_column_type(volumes->raw(), 0))));
      }
      // A volume id without a label is left out of the list and does not fail the page.
      auto it = labels.find(volumes->int64(0));
      if (it != labels.end()) a.volumes.push_back(it->second);
    }
    // Needed before the next asset's bind, which SQLite rejects on a statement that has been
    // stepped and not reset.
    volumes->reset();
    // unique drops only neighbours, hence the sort. An asset with files on B, A and B lists A, B;
    // two volumes with the same label also become one entry.
    std::sort(a.volumes.begin(), a.volumes.end());
    a.volumes.erase(std::unique(a.volumes.begin(), a.volumes.end()), a.volumes.end());
    a.has_preview = row.has_preview;
    // Settings of 1600 and 85 give "1600q85"; if either is missing, the field stays unset and goes
    // out as null.
    if (row.preview_dim && row.preview_quality)
      a.preview_gen = fmt::format("{}q{}", *row.preview_dim, *row.preview_quality);
    a.updated_at = std::move(row.updated_at);
    out.assets.push_back(std::move(a));
  }
  // Taken from the last asset kept, not from the extra row, so that row opens the next page. An
  // empty page sets no cursor, and the caller has to keep the one it has.
  if (!out.assets.empty()) {
    out.next_ts = out.assets.back().updated_at;
    out.next_id = out.assets.back().id;
  }
  return out;
}

// Absent values are written as null, not left out, so each asset carries the same keys.
Json to_json(const ManifestAsset& a) {
  Json j = Json::object();
  j["id"] = a.id;
  j["content_hash"] = a.content_hash;
  j["capture_at"] = optional_json(a.capture_at);
  j["width"] = optional_json(a.width);
  j["height"] = optional_json(a.height);
  j["rating"] = a.rating;
  j["filename"] = a.filename;
  j["folder"] = a.folder;
  j["people"] = a.people;
  j["keywords"] = a.keywords;
  j["volumes"] = a.volumes;
  j["has_preview"] = a.has_preview;
  j["preview_gen"] = a.preview_gen ? Json(*a.preview_gen) : Json(nullptr);
  j["updated_at"] = a.updated_at;
  return j;
}

Json to_json(const ManifestPage& page) {
  Json assets = Json::array();
  for (const auto& a : page.assets) assets.push_back(to_json(a));
  Json j = Json::object();
  j["assets"] = std::move(assets);
  j["next_ts"] = page.next_ts ? Json(*page.next_ts) : Json(nullptr);
  j["next_id"] = optional_json(page.next_id);
  j["has_more"] = page.has_more;
  return j;
}

}  // namespace quillmar::catalog_sync
