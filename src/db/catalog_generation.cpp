#include "db/catalog_generation.h"

#include <fmt/format.h>

#include <array>
#include <unordered_map>

#include "db/transaction.h"

namespace quillmar::db {

namespace {

struct GenerationTrigger {
  std::string_view name;   // after "extra_cat_generation_"
  std::string_view event;  // "AFTER ..." or "BEFORE ...", with any WHEN clause
  std::string_view bumps;  // the SET list
};

constexpr std::string_view kBoth = "files = files + 1, totals = totals + 1";
constexpr std::string_view kTotals = "totals = totals + 1";

// An UPDATE OR REPLACE removes the rows that hold the new value of a unique key without firing
// their delete triggers, so the "replace" triggers step the counts before such an update when
// another row holds one of the row's new keys (the PRIMARY KEY and each UNIQUE set). A plain
// UPDATE that meets one aborts and takes the step back with it; OR IGNORE keeps a needless step.
constexpr std::array<GenerationTrigger, 14> kTriggers = {{
    {"instances_insert", "AFTER INSERT ON cat_file_instances", kBoth},
    {"instances_delete", "AFTER DELETE ON cat_file_instances", kBoth},
    {"instances_update",
     "AFTER UPDATE OF volume_id, rel_path, asset_id, bytes ON cat_file_instances",
     "files = files + 1"},
    {"instances_replace",
     "BEFORE UPDATE OF id, volume_id, rel_path ON cat_file_instances WHEN EXISTS (SELECT 1 FROM "
     "cat_file_instances WHERE id = new.id AND id <> old.id) OR EXISTS (SELECT 1 FROM "
     "cat_file_instances WHERE volume_id = new.volume_id AND rel_path = new.rel_path AND id <> "
     "old.id)",
     kBoth},
    {"assets_insert", "AFTER INSERT ON cat_assets", kTotals},
    {"assets_delete", "AFTER DELETE ON cat_assets", kTotals},
    {"assets_replace",
     "BEFORE UPDATE OF id, content_hash ON cat_assets WHEN EXISTS (SELECT 1 FROM cat_assets WHERE "
     "id = new.id AND id <> old.id) OR EXISTS (SELECT 1 FROM cat_assets WHERE content_hash = "
     "new.content_hash AND id <> old.id)",
     kTotals},
    {"volumes_insert", "AFTER INSERT ON cat_volumes", kTotals},
    {"volumes_delete", "AFTER DELETE ON cat_volumes", kTotals},
    {"volumes_replace",
     "BEFORE UPDATE OF id, volume_uuid ON cat_volumes WHEN EXISTS (SELECT 1 FROM cat_volumes WHERE "
     "id = new.id AND id <> old.id) OR EXISTS (SELECT 1 FROM cat_volumes WHERE volume_uuid = "
     "new.volume_uuid AND id <> old.id)",
     kTotals},
    {"derivatives_insert", "AFTER INSERT ON cat_derivatives", kTotals},
    {"derivatives_delete", "AFTER DELETE ON cat_derivatives", kTotals},
    {"derivatives_update", "AFTER UPDATE OF bytes ON cat_derivatives", kTotals},
    {"derivatives_replace",
     "BEFORE UPDATE OF id, asset_id, kind ON cat_derivatives WHEN EXISTS (SELECT 1 FROM "
     "cat_derivatives WHERE id = new.id AND id <> old.id) OR EXISTS (SELECT 1 FROM "
     "cat_derivatives WHERE asset_id = new.asset_id AND kind = new.kind AND id <> old.id)",
     kTotals},
}};

// The statement that makes a trigger, as SQLite keeps it in sqlite_master, so a trigger made by
// another definition is told from ours by its text.
std::string trigger_sql(const GenerationTrigger& t) {
  return fmt::format("CREATE TRIGGER {0}_{1} {2} BEGIN UPDATE {0} SET {3}; END",
                     kCatalogGenerationTable, t.name, t.event, t.bumps);
}

// The names of every trigger above, quoted for an IN list.
std::string trigger_names() {
  std::string out;
  for (const auto& t : kTriggers) {
    if (!out.empty()) out += ", ";
    out += fmt::format("'{}_{}'", kCatalogGenerationTable, t.name);
  }
  return out;
}

}  // namespace

Status create_catalog_generation(Connection& conn) {
  // IMMEDIATE, so that two programs opening the file at once do not both replace a trigger.
  QTRY_VOID(conn.exec("BEGIN IMMEDIATE"));
  auto tx_failed = [&conn](Error e) -> Status {
    if (!conn.autocommit()) (void)conn.exec("ROLLBACK");
    return fail(std::move(e));
  };
  // A row made again starts where no earlier count is likely to have been, with room below
  // 2^63 for 2^62 changes (past it SQLite would turn the count into a real number).
  std::string sql = fmt::format(
      "CREATE TABLE IF NOT EXISTS {0} (id INTEGER PRIMARY KEY CHECK (id = 1), files INTEGER NOT "
      "NULL, totals INTEGER NOT NULL); INSERT OR IGNORE INTO {0} (id, files, totals) VALUES (1, "
      "random() % 4611686018427387904, random() % 4611686018427387904);",
      kCatalogGenerationTable);
  auto stored = conn.query_all(
      fmt::format("SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND substr(name, 1, "
                  "{}) = '{}_'",
                  kCatalogGenerationTable.size() + 1, kCatalogGenerationTable),
      [](Statement& s) { return std::pair(s.text(0), s.text(1)); });
  if (!stored) return tx_failed(std::move(stored).error());
  std::unordered_map<std::string, std::string> wanted;
  for (const auto& t : kTriggers)
    wanted.emplace(fmt::format("{}_{}", kCatalogGenerationTable, t.name), trigger_sql(t));
  // Triggers of an earlier definition (other text, or a name no longer made) go.
  for (const auto& [name, text] : *stored) {
    auto it = wanted.find(name);
    if (it != wanted.end() && it->second == text) {
      wanted.erase(it);
      continue;
    }
    sql += fmt::format(" DROP TRIGGER \"{}\";", name);
  }
  for (const auto& [name, text] : wanted) sql += " " + text + ";";
  if (auto made = conn.exec(sql); !made) return tx_failed(std::move(made).error());
  if (auto done = conn.exec("COMMIT"); !done) return tx_failed(std::move(done).error());
  return {};
}

Result<std::optional<int64_t>> read_catalog_generation(Connection& conn, CatalogPart part) {
  // The count stands for the data only while every trigger that steps it is there; a table,
  // row or trigger dropped by another connection means "keep nothing", and the answer is then
  // read afresh, as without the cache.
  static const std::string kTriggerCount = fmt::format(
      "(SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN ({})) = {}",
      trigger_names(), kTriggers.size());
  static const std::string kFiles = fmt::format("SELECT files FROM {} WHERE id = 1 AND {}",
                                                kCatalogGenerationTable, kTriggerCount);
  static const std::string kTotalsSql = fmt::format("SELECT totals FROM {} WHERE id = 1 AND {}",
                                                    kCatalogGenerationTable, kTriggerCount);
  auto st = conn.cached(part == CatalogPart::Files ? kFiles : kTotalsSql);
  if (!st) return std::optional<int64_t>();
  // A statement prepared before the table went fails on its step.
  auto row = (*st)->step();
  if (!row || !*row) return std::optional<int64_t>();
  return std::optional<int64_t>((*st)->int64(0));
}

}  // namespace quillmar::db
