#include "db/files_to_delete.h"

#include <fmt/format.h>

#include <optional>

#include "db/transaction.h"

namespace quillmar::db {

namespace {

const std::string kTriggerName = fmt::format("{}_derivatives_delete", kFilesToDeleteTable);

// As SQLite keeps it in sqlite_master, so one made by another definition is told by its text.
// A new record takes an id above every record there is. The insert meets no conflict: the
// statement that fires it may carry its own conflict policy, which would override one written
// here.
const std::string kTriggerSql = fmt::format(
    "CREATE TRIGGER {0} AFTER DELETE ON cat_derivatives WHEN OLD.file_path IS NOT NULL BEGIN "
    "INSERT INTO {1} (file_path) VALUES (OLD.file_path); END",
    kTriggerName, kFilesToDeleteTable);

}  // namespace

Status create_files_to_delete(Connection& conn) {
  auto stored = QTRY(conn.query_optional(
      "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?1",
      [](Statement& s) { return s.text(0); }, kTriggerName));
  auto table = QTRY(conn.query_one(
      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1",
      [](Statement& s) { return s.int64(0); }, kFilesToDeleteTable));
  if (stored == kTriggerSql && table == 1) return {};

  // IMMEDIATE, so that two programs opening the file at once do not both replace the trigger.
  QTRY_VOID(conn.exec("BEGIN IMMEDIATE"));
  std::string sql = fmt::format(
      "CREATE TABLE IF NOT EXISTS {} (id INTEGER PRIMARY KEY, file_path TEXT NOT NULL); DROP "
      "TRIGGER IF EXISTS {}; {};",
      kFilesToDeleteTable, kTriggerName, kTriggerSql);
  if (auto made = conn.exec(sql); !made) {
    (void)conn.exec("ROLLBACK");
    return fail(std::move(made).error());
  }
  if (auto done = conn.exec("COMMIT"); !done) {
    if (!conn.autocommit()) (void)conn.exec("ROLLBACK");
    return fail(std::move(done).error());
  }
  return {};
}

Result<int64_t> last_file_to_delete(Connection& conn) {
  static const std::string sql =
      fmt::format("SELECT COALESCE(MAX(id), 0) FROM {}", kFilesToDeleteTable);
  return conn.query_one(sql, [](Statement& s) { return s.int64(0); });
}

Result<std::vector<FileToDelete>> files_to_delete(Connection& conn, int64_t after, int64_t upto,
                                                  int64_t limit) {
  static const std::string sql =
      fmt::format("SELECT id, file_path FROM {} WHERE id > ?1 AND id <= ?2 ORDER BY id LIMIT ?3",
                  kFilesToDeleteTable);
  return conn.query_all(
      sql,
      [](Statement& s) {
        return FileToDelete{s.int64(0), s.text(1)};
      },
      after, upto, limit);
}

Status forget_files_to_delete(Connection& conn, std::span<const int64_t> ids) {
  static const std::string sql = fmt::format("DELETE FROM {} WHERE id = ?1", kFilesToDeleteTable);
  if (ids.empty()) return {};
  // In the caller's transaction when there is one, else in one of its own.
  std::optional<Transaction> own;
  if (conn.autocommit()) own.emplace(QTRY(Transaction::begin(conn)));
  for (int64_t id : ids) QTRY_VOID(conn.exec_params(sql, id));
  if (own) QTRY_VOID(own->commit());
  return {};
}

}  // namespace quillmar::db
