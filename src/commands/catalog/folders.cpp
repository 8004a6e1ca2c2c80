#include "commands/catalog/folders.h"

#include <fmt/format.h>

#include "db/catalog_answer_cache.h"
#include "db/pool.h"

namespace quillmar::commands {

using namespace quillmar::catalog;

int64_t utf8_char_count(std::string_view text) {
  // SQLite counts every byte that does not continue a multi-byte sequence.
  int64_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

namespace {

Json folder_row(int64_t volume_id, std::string folder, int64_t assets, int64_t bytes) {
  Json j = Json::object();
  j["volume_id"] = volume_id;
  j["folder"] = std::move(folder);
  j["asset_count"] = assets;
  j["bytes"] = bytes;
  return j;
}

// The plain statement, kept as the reference for the pass below.
Result<Json> folders_grouped(db::Connection& conn) {
  auto rows = QTRY(conn.query_all(
      "SELECT i.volume_id, CASE WHEN instr(i.rel_path, '/') > 0 THEN substr(i.rel_path, 1, "
      "instr(i.rel_path, '/') - 1) ELSE '' END AS folder, COUNT(DISTINCT i.asset_id) AS assets, "
      "COALESCE(SUM(i.bytes), 0) AS bytes FROM cat_file_instances i GROUP BY i.volume_id, folder "
      "ORDER BY i.volume_id, folder",
      [](db::Statement& row) {
        return folder_row(row.int64(0), row.text(1), row.int64(2), row.int64(3));
      }));
  Json out = Json::array();
  for (auto& r : rows) out.push_back(std::move(r));
  return out;
}

// The same answer from one pass over the top-folder index, which hands the files over grouped
// by volume and folder with asset ids ascending: an asset is new to its folder exactly when the
// id changes, so the distinct count needs no temporary B-tree. The byte sum fails on overflow
// as SQLite's SUM does.
Result<Json> folders_in_index_order(db::Connection& conn) {
  db::Statement st = QTRY(conn.prepare(
      "SELECT i.volume_id, CASE WHEN instr(i.rel_path, '/') > 0 THEN substr(i.rel_path, 1, "
      "instr(i.rel_path, '/') - 1) ELSE '' END AS folder, i.asset_id, i.bytes FROM "
      "cat_file_instances i ORDER BY i.volume_id, folder, i.asset_id"));
  Json out = Json::array();
  bool open = false;
  int64_t volume = 0, last_asset = 0, assets = 0, bytes = 0;
  std::string folder;
  while (QTRY(st.step())) {
    const int64_t row_volume = st.int64(0);
    const std::string_view row_folder = st.text_view(1);
    const int64_t asset = st.int64(2);
    if (!open || row_volume != volume || row_folder != folder) {
      if (open) out.push_back(folder_row(volume, folder, assets, bytes));
      open = true;
      volume = row_volume;
      folder.assign(row_folder);
      assets = 1;
      bytes = 0;
    } else if (asset != last_asset) {
      ++assets;
    }
    last_asset = asset;
    if (__builtin_add_overflow(bytes, st.int64(3), &bytes)) return fail("integer overflow");
  }
  if (open) out.push_back(folder_row(volume, folder, assets, bytes));
  return out;
}

}  // namespace

Result<Json> catalog_folders(db::Connection& conn, QueryForm form) {
  return form == QueryForm::Plain ? folders_grouped(conn) : folders_in_index_order(conn);
}

namespace {

// The children of a parent folder ?3 ("" or ending in "/"), whose names start at character ?2
// of the path. The plain statement, kept as the reference for the two below.
constexpr std::string_view kPlainChildrenSql =
    "SELECT substr(substr(i.rel_path, ?2), 1, instr(substr(i.rel_path, ?2), '/') - 1) AS name, "
    "COUNT(DISTINCT i.asset_id) AS assets, COALESCE(SUM(i.bytes), 0) AS bytes, MAX(CASE WHEN "
    "instr(substr(substr(i.rel_path, ?2), instr(substr(i.rel_path, ?2), '/') + 1), '/') > 0 "
    "THEN 1 ELSE 0 END) AS has_children FROM cat_file_instances i WHERE i.volume_id = ?1 AND "
    "substr(i.rel_path, 1, length(?3)) = ?3 AND instr(substr(i.rel_path, ?2), '/') > 0 GROUP BY "
    "name ORDER BY name COLLATE NOCASE";

// The same with a range on the (volume, path) index that narrows the scan to the parent's
// entries (?4 is the first text after every text starting with ?3); the exact test decides.
constexpr std::string_view kChildrenSql =
    "SELECT substr(substr(i.rel_path, ?2), 1, instr(substr(i.rel_path, ?2), '/') - 1) AS name, "
    "COUNT(DISTINCT i.asset_id) AS assets, COALESCE(SUM(i.bytes), 0) AS bytes, MAX(CASE WHEN "
    "instr(substr(substr(i.rel_path, ?2), instr(substr(i.rel_path, ?2), '/') + 1), '/') > 0 "
    "THEN 1 ELSE 0 END) AS has_children FROM cat_file_instances i WHERE i.volume_id = ?1 AND "
    "i.rel_path >= ?3 AND i.rel_path < ?4 AND substr(i.rel_path, 1, length(?3)) = ?3 AND "
    "instr(substr(i.rel_path, ?2), '/') > 0 GROUP BY name ORDER BY name COLLATE NOCASE";

// The volume's top level (the statement above with start 1 and no parent), grouped by the
// top-folder expression that the folder tree's index is built on.
constexpr std::string_view kTopChildrenSql =
    "SELECT CASE WHEN instr(i.rel_path, '/') > 0 THEN substr(i.rel_path, 1, instr(i.rel_path, "
    "'/') - 1) ELSE '' END AS name, COUNT(DISTINCT i.asset_id) AS assets, "
    "COALESCE(SUM(i.bytes), 0) AS bytes, MAX(CASE WHEN instr(substr(i.rel_path, "
    "instr(i.rel_path, '/') + 1), '/') > 0 THEN 1 ELSE 0 END) AS has_children FROM "
    "cat_file_instances i WHERE i.volume_id = ?1 AND instr(i.rel_path, '/') > 0 GROUP BY name "
    "ORDER BY name COLLATE NOCASE";

struct Child {
  std::string name;
  int64_t assets, bytes, deeper;
};

Child read_child(db::Statement& row) {
  return Child{row.text(0), row.int64(1), row.int64(2), row.int64(3)};
}

}  // namespace

Result<Json> catalog_subfolders(db::Connection& conn, int64_t volume_id, const std::string& parent,
                                QueryForm form) {
  int64_t start = parent.empty() ? 1 : utf8_char_count(parent) + 2;
  // The parent is compared as an exact, case-sensitive prefix; it is never a LIKE pattern,
  // so "a_b" or "100%" only ever list their own children.
  std::string prefix = parent.empty() ? std::string() : parent + "/";
  Result<std::vector<Child>> rows;
  if (form == QueryForm::Plain) {
    rows = conn.query_all(kPlainChildrenSql, read_child, volume_id, start, prefix);
  } else if (parent.empty()) {
    rows = conn.query_all(kTopChildrenSql, read_child, volume_id);
  } else {
    std::string prefix_end = prefix;
    prefix_end.back() = static_cast<char>(prefix_end.back() + 1);  // "/" + 1 is "0"
    rows = conn.query_all(kChildrenSql, read_child, volume_id, start, prefix, prefix_end);
  }
  if (!rows) return tl::unexpected(std::move(rows).error());
  Json out = Json::array();
  for (auto& c : *rows) {
    Json j = Json::object();
    j["volume_id"] = volume_id;
    j["path"] = parent.empty() ? c.name : parent + "/" + c.name;
    j["name"] = c.name;
    j["asset_count"] = c.assets;
    j["bytes"] = c.bytes;
    j["has_children"] = c.deeper > 0;
    out.push_back(std::move(j));
  }
  return out;
}

Result<Json> cmd_catalog_folders(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto reader = pool->reader();
  return pool->catalog_answers().answer(*reader, db::CatalogPart::Files, "folders",
                                        [](db::Connection& conn) { return catalog_folders(conn); });
}

Result<Json> cmd_catalog_subfolders(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto volume_id = QTRY(ctx.arg<int64_t>("volumeId"));
  auto parent = QTRY(ctx.arg<std::string>("parent"));
  auto reader = pool->reader();
  return pool->catalog_answers().answer(
      *reader, db::CatalogPart::Files, fmt::format("subfolders/{}/{}", volume_id, parent),
      [&](db::Connection& conn) { return catalog_subfolders(conn, volume_id, parent); });
}

}  // namespace quillmar::commands
