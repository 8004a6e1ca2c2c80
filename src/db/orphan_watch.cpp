#include "db/orphan_watch.h"

#include <fmt/format.h>

#include <array>

#include "db/transaction.h"

namespace quillmar::db {

namespace {

constexpr std::string_view kJunkDelete =
    "DELETE FROM cat_file_instances WHERE filename LIKE '.\\_%' ESCAPE '\\'";
// The index's condition is the delete's, word for word, so the planner takes it for the delete.
constexpr std::string_view kJunkIndexDefinition =
    "cat_file_instances(filename) WHERE filename LIKE '.\\_%' ESCAPE '\\'";

constexpr std::string_view kOrphanFiles =
    "SELECT d.file_path FROM cat_derivatives d WHERE NOT EXISTS (SELECT 1 FROM "
    "cat_file_instances i WHERE i.asset_id = d.asset_id)";
constexpr std::string_view kOrphanDelete =
    "DELETE FROM cat_assets WHERE NOT EXISTS (SELECT 1 FROM cat_file_instances i WHERE "
    "i.asset_id = cat_assets.id)";

// CROSS JOIN keeps the candidates outermost whatever the planner's statistics say.
constexpr std::string_view kWatchedFiles =
    "SELECT d.file_path FROM extra_cat_orphan_watch w CROSS JOIN cat_derivatives d ON d.asset_id "
    "= w.asset_id WHERE NOT EXISTS (SELECT 1 FROM cat_file_instances i WHERE i.asset_id = "
    "d.asset_id)";
constexpr std::string_view kWatchedDelete =
    "DELETE FROM cat_assets WHERE id IN (SELECT asset_id FROM extra_cat_orphan_watch) AND NOT "
    "EXISTS (SELECT 1 FROM cat_file_instances i WHERE i.asset_id = cat_assets.id)";
// What is left a candidate after the sweep: only ids that derivatives still name without an
// instance (rows of an asset that is gone, which the sweep lists again each time).
constexpr std::string_view kWatchTrim =
    "DELETE FROM extra_cat_orphan_watch AS w WHERE EXISTS (SELECT 1 FROM cat_file_instances i "
    "WHERE i.asset_id = w.asset_id) OR (NOT EXISTS (SELECT 1 FROM cat_assets a WHERE a.id = "
    "w.asset_id) AND NOT EXISTS (SELECT 1 FROM cat_derivatives d WHERE d.asset_id = "
    "w.asset_id))";

struct WatchTrigger {
  std::string_view name;   // after "extra_cat_orphan_watch_"
  std::string_view event;  // what follows the trigger's name
  std::string_view ids;    // a SELECT of the ids that become candidates
};

// An instance's removal or move leaves its asset a candidate. A REPLACE that removes a
// conflicting row fires no delete trigger, so inserts and key updates take the assets of the
// rows they could replace beforehand. A new asset, an asset under a new id and a derivative
// under a new asset are candidates until an instance names them.
constexpr std::array<WatchTrigger, 7> kTriggers = {{
    {"instances_insert", "BEFORE INSERT ON cat_file_instances",
     "SELECT asset_id FROM cat_file_instances WHERE id = NEW.id OR (volume_id = NEW.volume_id "
     "AND rel_path = NEW.rel_path)"},
    {"instances_update", "BEFORE UPDATE OF id, asset_id, volume_id, rel_path ON cat_file_instances",
     "SELECT asset_id FROM cat_file_instances WHERE id = OLD.id OR id = NEW.id OR (volume_id = "
     "NEW.volume_id AND rel_path = NEW.rel_path)"},
    {"instances_delete", "AFTER DELETE ON cat_file_instances", "SELECT OLD.asset_id AS asset_id"},
    {"assets_insert", "AFTER INSERT ON cat_assets", "SELECT NEW.id AS asset_id"},
    {"assets_update", "AFTER UPDATE OF id ON cat_assets", "SELECT NEW.id AS asset_id"},
    {"derivatives_insert", "AFTER INSERT ON cat_derivatives", "SELECT NEW.asset_id AS asset_id"},
    {"derivatives_update", "AFTER UPDATE OF asset_id ON cat_derivatives",
     "SELECT NEW.asset_id AS asset_id"},
}};

std::string trigger_name(const WatchTrigger& t) {
  return fmt::format("{}_{}", kOrphanWatchTable, t.name);
}

// The statement that makes a trigger, as SQLite keeps it in sqlite_master, so that a trigger
// of another body under its name is told from it. The bodies never meet a conflict: the
// statement that fires them may carry its own conflict policy (OR ABORT, OR REPLACE), which
// would override one written here.
std::string trigger_sql(const WatchTrigger& t) {
  return fmt::format(
      "CREATE TRIGGER {0} {1} BEGIN INSERT INTO {2} (asset_id) SELECT DISTINCT c.asset_id FROM "
      "({3}) AS c WHERE c.asset_id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM {2} w "
      "WHERE w.asset_id = c.asset_id); END",
      trigger_name(t), t.event, kOrphanWatchTable, t.ids);
}

Result<int64_t> count_present(Connection& conn, std::string_view type, std::string_view name) {
  return conn.query_one(
      "SELECT COUNT(*) FROM sqlite_master WHERE type = ?1 AND name = ?2",
      [](Statement& s) { return s.int64(0); }, type, name);
}

// The table and each trigger as this definition makes them, in one read of the schema.
const std::string& watch_present_sql() {
  static const std::string sql = [] {
    std::string pairs;
    for (const auto& t : kTriggers) {
      std::string quoted = "'";
      for (char c : trigger_sql(t)) {
        if (c == '\'') quoted += '\'';
        quoted += c;
      }
      pairs += fmt::format("{}('{}', {}')", pairs.empty() ? "" : ", ", trigger_name(t), quoted);
    }
    return fmt::format(
        "SELECT (SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = '{}') = 1 AND "
        "(SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND (name, sql) IN (VALUES "
        "{})) = {}",
        kOrphanWatchTable, pairs, kTriggers.size());
  }();
  return sql;
}

}  // namespace

Result<bool> orphan_watch_complete(Connection& conn) {
  return conn.query_one(watch_present_sql(), [](Statement& s) { return s.int64(0) != 0; });
}

Status create_orphan_watch(Connection& conn) {
  if (QTRY(count_present(conn, "index", kJunkNameIndex)) == 0)
    QTRY_VOID(conn.exec(fmt::format("CREATE INDEX IF NOT EXISTS {} ON {}; ANALYZE {};",
                                    kJunkNameIndex, kJunkIndexDefinition, kJunkNameIndex)));
  if (QTRY(orphan_watch_complete(conn))) return {};

  // Made again whole: a table whose triggers were missing may have missed candidates.
  auto tx = QTRY(Transaction::begin(conn));
  std::string sql = fmt::format("DROP TABLE IF EXISTS {};", kOrphanWatchTable);
  for (const auto& t : kTriggers)
    sql += fmt::format(" DROP TRIGGER IF EXISTS {};", trigger_name(t));
  sql += fmt::format(" CREATE TABLE {} (asset_id INTEGER NOT NULL PRIMARY KEY) WITHOUT ROWID;",
                     kOrphanWatchTable);
  for (const auto& t : kTriggers) sql += " " + trigger_sql(t) + ";";
  sql += fmt::format(
      " INSERT INTO {} (asset_id) SELECT id FROM cat_assets a WHERE NOT EXISTS (SELECT 1 FROM "
      "cat_file_instances i WHERE i.asset_id = a.id) UNION SELECT d.asset_id FROM cat_derivatives "
      "d WHERE NOT EXISTS (SELECT 1 FROM cat_file_instances i WHERE i.asset_id = d.asset_id);",
      kOrphanWatchTable);
  QTRY_VOID(conn.exec(sql));
  return tx.commit();
}

Result<int64_t> delete_junk_instances(Connection& conn) {
  return static_cast<int64_t>(QTRY(conn.exec_params(kJunkDelete)));
}

Result<OrphanSweep> sweep_orphans(Connection& conn) {
  const bool watched = QTRY(orphan_watch_complete(conn));
  OrphanSweep out;
  out.derivative_files = QTRY(conn.query_all(watched ? kWatchedFiles : kOrphanFiles,
                                             [](Statement& r) { return r.text(0); }));
  out.assets_removed = QTRY(conn.exec_params(watched ? kWatchedDelete : kOrphanDelete));
  if (watched) QTRY_VOID(conn.exec_params(kWatchTrim));
  return out;
}

}  // namespace quillmar::db
