#include "db/catalog_generation.h"

#include <fmt/format.h>

#include <array>

namespace quillmar::db {

namespace {

struct GenerationTrigger {
  std::string_view name;   // after "extra_cat_generation_"
  std::string_view event;  // what follows "AFTER"
  std::string_view bumps;  // the SET list
};

constexpr std::string_view kBoth = "files = files + 1, totals = totals + 1";
constexpr std::string_view kTotals = "totals = totals + 1";

constexpr std::array<GenerationTrigger, 10> kTriggers = {{
    {"instances_insert", "INSERT ON cat_file_instances", kBoth},
    {"instances_delete", "DELETE ON cat_file_instances", kBoth},
    {"instances_update", "UPDATE OF volume_id, rel_path, asset_id, bytes ON cat_file_instances",
     "files = files + 1"},
    {"assets_insert", "INSERT ON cat_assets", kTotals},
    {"assets_delete", "DELETE ON cat_assets", kTotals},
    {"volumes_insert", "INSERT ON cat_volumes", kTotals},
    {"volumes_delete", "DELETE ON cat_volumes", kTotals},
    {"derivatives_insert", "INSERT ON cat_derivatives", kTotals},
    {"derivatives_delete", "DELETE ON cat_derivatives", kTotals},
    {"derivatives_update", "UPDATE OF bytes ON cat_derivatives", kTotals},
}};

}  // namespace

Status create_catalog_generation(Connection& conn) {
  // A row made again starts where no earlier count is likely to have been, with room below
  // 2^63 for 2^62 changes (past it SQLite would turn the count into a real number).
  std::string sql = fmt::format(
      "CREATE TABLE IF NOT EXISTS {0} (id INTEGER PRIMARY KEY CHECK (id = 1), files INTEGER NOT "
      "NULL, totals INTEGER NOT NULL); INSERT OR IGNORE INTO {0} (id, files, totals) VALUES (1, "
      "random() % 4611686018427387904, random() % 4611686018427387904);",
      kCatalogGenerationTable);
  for (const auto& t : kTriggers)
    sql += fmt::format(
        " CREATE TRIGGER IF NOT EXISTS {0}_{1} AFTER {2} BEGIN UPDATE {0} SET {3}; END;",
        kCatalogGenerationTable, t.name, t.event, t.bumps);
  return conn.exec(sql);
}

Result<std::optional<int64_t>> read_catalog_generation(Connection& conn, CatalogPart part) {
  // A missing table is no failure: the answer is then read afresh, as without the cache.
  auto st = conn.cached(part == CatalogPart::Files
                            ? "SELECT files FROM extra_cat_generation WHERE id = 1"
                            : "SELECT totals FROM extra_cat_generation WHERE id = 1");
  if (!st) return std::optional<int64_t>();
  if (!QTRY((*st)->step())) return std::optional<int64_t>();
  return std::optional<int64_t>((*st)->int64(0));
}

}  // namespace quillmar::db
