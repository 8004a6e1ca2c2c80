#include "sync/asset_queries.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/json_write.h"
#include "db/row_reader.h"

namespace quillmar::sync {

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

// The indexed form reads the page from the manifest's covering index alone; the first file
// by role, the volumes and the preview of each asset come after, in ascending asset id, so
// consecutive look-ups land on neighbouring index pages instead of random ones.
constexpr std::string_view kPageSql =
    "SELECT a.id, a.content_hash, a.capture_at, a.width, a.height, a.rating, a.people, "
    "a.keywords, a.updated_at "
    "FROM cat_assets a "
    "WHERE a.updated_at >= ?1 AND ((a.updated_at > ?1) OR (a.updated_at = ?1 AND a.id > ?2)) "
    "ORDER BY a.updated_at, a.id LIMIT ?3";

// Every file of an asset, the first by role (raw, original, the rest; ties by id) first.
constexpr std::string_view kFilesSql =
    "SELECT filename, rel_path, volume_id FROM cat_file_instances WHERE asset_id = ?1 "
    "ORDER BY CASE role WHEN 'raw' THEN 0 WHEN 'original' THEN 1 ELSE 2 END, id";

// An asset has at most one preview: its (asset, kind) pair is unique. Left alone, the planner
// takes that unique index and reads each row from the table; the named one holds both columns.
constexpr std::string_view kPreviewSql =
    "SELECT gen_dim, gen_quality FROM cat_derivatives INDEXED BY "
    "idx_extra_cat_derivatives_asset_kind WHERE asset_id = ?1 AND kind = 'preview'";

constexpr std::string_view kVolumeIdsSql =
    "SELECT volume_id FROM cat_file_instances WHERE asset_id = ?1";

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

namespace {

// The asset's own columns, 0 to 8 in both forms of the page statement.
void read_asset_columns(RowReader& r, ManifestRow& m) {
  m.id = r.integer(0);
  m.content_hash = r.text(1);
  m.capture_at = r.opt_integer(2);
  m.width = r.opt_integer(3);
  m.height = r.opt_integer(4);
  m.rating = r.integer(5);
  m.people = r.opt_text(6);
  m.keywords = r.opt_text(7);
  m.updated_at = r.text(8);
}

}  // namespace

Result<ManifestRow> map_manifest_row(const db::Statement& row) {
  RowReader r(row);
  ManifestRow m;
  read_asset_columns(r, m);
  m.filename = r.opt_text(9);
  m.rel_path = r.opt_text(10);
  m.has_preview = r.integer(11) != 0;
  m.preview_dim = r.opt_integer(12);
  m.preview_quality = r.opt_integer(13);
  return r.finish(std::move(m));
}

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

namespace {

// Steps `st` to its end, handing each row to `take`; the statement is reset on every path.
template <class F>
Status each_row(db::StatementRef& st, F&& take) {
  for (;;) {
    auto more = st->step();
    if (!more) {
      st->reset();
      return fail(std::move(more).error());
    }
    if (!*more) break;
    if (Status taken = take(static_cast<const db::Statement&>(*st)); !taken) {
      st->reset();
      return taken;
    }
  }
  st->reset();
  return {};
}

// A typed read of column `col`, failing as the page statement's column `index` named `name`
// would, so both forms fail with the same text.
Status column_refused(db::ColumnType type, int index, std::string_view name) {
  return fail(fmt::format("Invalid column type {} at index: {}, name: {}",
                          storage_type_name(static_cast<int>(type)), index, name));
}
Status read_opt_text(const db::Statement& st, int col, int index, std::string_view name,
                     std::optional<std::string>& out) {
  const db::ColumnType type = st.column_type(col);
  if (type == db::ColumnType::Null) return {};
  if (type != db::ColumnType::Text) return column_refused(type, index, name);
  out = st.text(col);
  return {};
}
Status read_opt_integer(const db::Statement& st, int col, int index, std::string_view name,
                        std::optional<int64_t>& out) {
  const db::ColumnType type = st.column_type(col);
  if (type == db::ColumnType::Null) return {};
  if (type != db::ColumnType::Integer) return column_refused(type, index, name);
  out = st.int64(col);
  return {};
}

Result<ManifestRow> map_page_head(const db::Statement& row) {
  RowReader r(row);
  ManifestRow m;
  read_asset_columns(r, m);
  return r.finish(std::move(m));
}

// The page's rows (one beyond `limit` tells whether more follow); the plain form computes the
// per-asset columns inside the statement.
Result<std::vector<ManifestRow>> read_page_rows(db::Connection& conn, std::string_view since_ts,
                                                int64_t since_id, int64_t limit,
                                                catalog::QueryForm form) {
  const bool plain = form == catalog::QueryForm::Plain;
  db::StatementRef page = QTRY(conn.cached(plain ? kPlainPageSql : kPageSql));
  page->bind(1, since_ts).bind(2, since_id).bind(3, limit + 1);
  std::vector<ManifestRow> rows;
  QTRY_VOID(each_row(page, [&](const db::Statement& row) -> Status {
    rows.push_back(QTRY(plain ? map_manifest_row(row) : map_page_head(row)));
    return {};
  }));
  return rows;
}

// The indexed form's per-asset columns: the first file by role, every volume id and the
// preview generation, looked up in ascending asset id.
Status read_asset_details(db::Connection& conn, std::vector<ManifestRow>& rows) {
  std::vector<ManifestRow*> by_id;
  by_id.reserve(rows.size());
  for (auto& row : rows) by_id.push_back(&row);
  std::sort(by_id.begin(), by_id.end(),
            [](const ManifestRow* a, const ManifestRow* b) { return a->id < b->id; });
  db::StatementRef files = QTRY(conn.cached(kFilesSql));
  db::StatementRef preview = QTRY(conn.cached(kPreviewSql));
  for (ManifestRow* row : by_id) {
    bool first = true;
    files->bind(1, row->id);
    QTRY_VOID(each_row(files, [&](const db::Statement& f) -> Status {
      if (first) {
        QTRY_VOID(read_opt_text(f, 0, 9, "filename", row->filename));
        QTRY_VOID(read_opt_text(f, 1, 10, "rel_path", row->rel_path));
        first = false;
      }
      const db::ColumnType type = f.column_type(2);
      if (type != db::ColumnType::Integer) return column_refused(type, 0, "volume_id");
      row->volume_ids.push_back(f.int64(2));
      return {};
    }));
    preview->bind(1, row->id);
    QTRY_VOID(each_row(preview, [&](const db::Statement& p) -> Status {
      row->has_preview = true;
      QTRY_VOID(read_opt_integer(p, 0, 12, "preview_dim", row->preview_dim));
      return read_opt_integer(p, 1, 13, "preview_quality", row->preview_quality);
    }));
  }
  return {};
}

// The plain form's volume ids, one look-up per asset in page order.
Status read_volume_ids(db::Connection& conn, std::vector<ManifestRow>& rows) {
  db::StatementRef volumes = QTRY(conn.cached(kVolumeIdsSql));
  for (auto& row : rows) {
    volumes->bind(1, row.id);
    QTRY_VOID(each_row(volumes, [&](const db::Statement& v) -> Status {
      const db::ColumnType type = v.column_type(0);
      if (type != db::ColumnType::Integer) return column_refused(type, 0, "volume_id");
      row.volume_ids.push_back(v.int64(0));
      return {};
    }));
  }
  return {};
}

}  // namespace

Result<ManifestRows> read_manifest_rows(db::Connection& conn, std::string_view since_ts,
                                        int64_t since_id, int64_t limit, catalog::QueryForm form) {
  ManifestRows out;
  out.rows = QTRY(read_page_rows(conn, since_ts, since_id, limit, form));
  out.has_more = static_cast<int64_t>(out.rows.size()) > limit;
  if (out.has_more) out.rows.resize(static_cast<size_t>(limit));
  if (form == catalog::QueryForm::Plain)
    QTRY_VOID(read_volume_ids(conn, out.rows));
  else
    QTRY_VOID(read_asset_details(conn, out.rows));
  return out;
}

ManifestPage build_manifest_page(ManifestRows rows, const VolumeLabels& labels) {
  ManifestPage out;
  out.has_more = rows.has_more;
  out.assets.reserve(rows.rows.size());
  for (auto& row : rows.rows) {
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
    for (int64_t volume : row.volume_ids) {
      auto it = labels.find(volume);
      if (it != labels.end()) a.volumes.push_back(it->second);
    }
    std::sort(a.volumes.begin(), a.volumes.end());
    a.volumes.erase(std::unique(a.volumes.begin(), a.volumes.end()), a.volumes.end());
    a.has_preview = row.has_preview;
    if (row.preview_dim && row.preview_quality)
      a.preview_gen = fmt::format("{}q{}", *row.preview_dim, *row.preview_quality);
    a.updated_at = std::move(row.updated_at);
    out.assets.push_back(std::move(a));
  }
  if (!out.assets.empty()) {
    out.next_ts = out.assets.back().updated_at;
    out.next_id = out.assets.back().id;
  }
  return out;
}

Result<ManifestPage> fetch_manifest_page(db::Connection& conn, std::string_view since_ts,
                                         int64_t since_id, int64_t limit,
                                         const VolumeLabels& labels, catalog::QueryForm form) {
  return build_manifest_page(QTRY(read_manifest_rows(conn, since_ts, since_id, limit, form)),
                             labels);
}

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

namespace {

// A JSON string as the compact dump writes it. Plain ASCII is escaped here; any other text
// goes through the JSON library, which also replaces invalid UTF-8 the same way.
void append_string(std::string& out, std::string_view text) {
  const size_t start = out.size();
  if (write_json_string(text, out)) return;
  // Invalid UTF-8: the bad bytes become U+FFFD rather than failing the whole page.
  out.resize(start);
  out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void append_key(std::string& out, std::string_view key, bool first = false) {
  if (!first) out += ',';
  out += '"';
  out += key;
  out += "\":";
}

void append_integer(std::string& out, const std::optional<int64_t>& v) {
  if (v)
    fmt::format_to(std::back_inserter(out), "{}", *v);
  else
    out += "null";
}

void append_strings(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    append_string(out, items[i]);
  }
  out += ']';
}

}  // namespace

std::string manifest_page_text(const ManifestPage& page) {
  std::string out;
  out.reserve(64 + page.assets.size() * 400);
  out += "{\"assets\":[";
  for (size_t i = 0; i < page.assets.size(); ++i) {
    const ManifestAsset& a = page.assets[i];
    if (i) out += ',';
    out += '{';
    append_key(out, "id", true);
    append_integer(out, a.id);
    append_key(out, "content_hash");
    append_string(out, a.content_hash);
    append_key(out, "capture_at");
    append_integer(out, a.capture_at);
    append_key(out, "width");
    append_integer(out, a.width);
    append_key(out, "height");
    append_integer(out, a.height);
    append_key(out, "rating");
    append_integer(out, a.rating);
    append_key(out, "filename");
    append_string(out, a.filename);
    append_key(out, "folder");
    append_string(out, a.folder);
    append_key(out, "people");
    append_strings(out, a.people);
    append_key(out, "keywords");
    append_strings(out, a.keywords);
    append_key(out, "volumes");
    append_strings(out, a.volumes);
    append_key(out, "has_preview");
    out += a.has_preview ? "true" : "false";
    append_key(out, "preview_gen");
    if (a.preview_gen)
      append_string(out, *a.preview_gen);
    else
      out += "null";
    append_key(out, "updated_at");
    append_string(out, a.updated_at);
    out += '}';
  }
  out += ']';
  append_key(out, "next_ts");
  if (page.next_ts)
    append_string(out, *page.next_ts);
  else
    out += "null";
  append_key(out, "next_id");
  append_integer(out, page.next_id);
  append_key(out, "has_more");
  out += page.has_more ? "true" : "false";
  out += '}';
  return out;
}

}  // namespace quillmar::sync
