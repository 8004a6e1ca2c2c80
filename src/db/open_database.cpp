// Opens the catalogue database: connection settings, migrations and the foreign-key check.
#include <fmt/format.h>

#include <system_error>

#include "core/log.h"
#include "db/catalog_generation.h"
#include "db/files_to_delete.h"
#include "db/migrate.h"
#include "db/orphan_watch.h"
#include "db/pool.h"
#include "db/read_indexes.h"
#include "db/text_search_index.h"

namespace quillmar::db {

namespace {

constexpr std::string_view kTarget = "quillmar_desktop_lib";

// Debug-style quoting of a text inside the foreign-key report.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

Status run_pragma(Connection& conn, std::string_view sql) {
  StatementRef st = QTRY(conn.cached(sql));
  return st->run();
}

Status check_foreign_keys(Connection& conn) {
  struct Row {
    std::string table;
    int64_t rowid;
    std::string parent;
    int64_t fk;
  };
  auto rows = QTRY(conn.query_all("PRAGMA foreign_key_check", [](Statement& s) {
    return Row{s.text(0), s.int64(1), s.text(2), s.int64(3)};
  }));
  if (rows.empty()) return {};
  std::string list = "[";
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) list += ", ";
    list += fmt::format("({}, {}, {}, {})", debug_quoted(rows[i].table), rows[i].rowid,
                        debug_quoted(rows[i].parent), rows[i].fk);
  }
  list += "]";
  return fail("foreign_key_check failed after migrations: " + list);
}

}  // namespace

Result<std::shared_ptr<DbPool>> open_database(const std::filesystem::path& db_file) {
  LOG_INFO(kTarget, "opening db at {}", db_file.string());

  std::error_code ec;
  if (db_file.has_parent_path()) {
    std::filesystem::create_directories(db_file.parent_path(), ec);
    if (ec)
      return fail(
          fmt::format("could not create {}: {}", db_file.parent_path().string(), ec.message()));
  }

  Connection writer = QTRY(Connection::open(db_file, kWriterFlags, kBusyTimeoutMs));
  // SQLite quietly falls back to read-only when the file cannot be written.
  if (writer.read_only())
    return fail(fmt::format("attempt to write a readonly database: {}", db_file.string()));

  // A newer database is refused before anything (the WAL switch included) writes to it.
  const int known = static_cast<int>(migration_steps().size());
  const int found = QTRY(read_user_version(writer));
  if (found > known) return fail(newer_schema_error(found, known));

  QTRY_VOID(run_pragma(writer, "PRAGMA journal_mode = WAL"));
  QTRY_VOID(run_pragma(writer, "PRAGMA synchronous = NORMAL"));
  QTRY_VOID(run_pragma(writer, "PRAGMA foreign_keys = OFF"));
  // Statement journals in memory: with the catalogue generation triggers every catalogue write
  // keeps one, and a temporary file for each made bulk writes three to four times slower.
  QTRY_VOID(run_pragma(writer, "PRAGMA temp_store = MEMORY"));

  const int applied = QTRY(migrate(writer));
  if (applied > 0) LOG_INFO(kTarget, "database migrated to version {}", known);

  QTRY_VOID(check_foreign_keys(writer));
  QTRY_VOID(run_pragma(writer, "PRAGMA foreign_keys = ON"));
  QTRY_VOID(create_read_indexes(writer));
  QTRY_VOID(create_catalog_generation(writer));
  QTRY_VOID(create_orphan_watch(writer));
  QTRY_VOID(create_files_to_delete(writer));
  // Searches do without the text index until it is complete, so a failure here costs speed only.
  // It is made on a connection of its own, so the writer comes out of the open as the
  // migrations leave it (its last insert rowid included).
  auto search_index = [&]() -> Result<bool> {
    Connection conn = QTRY(Connection::open(db_file, kWriterFlags, kBusyTimeoutMs));
    return open_text_search_index(conn);
  }();
  if (!search_index)
    LOG_WARN(kTarget, "text search index unavailable: {}", search_index.error().chain());
  // The writer reads the schema that connection left before anything prepares on it: a
  // statement prepared against full-text tables dropped and made again elsewhere can meet a
  // schema half read ("no such table") once.
  QTRY_VOID(writer.exec("SELECT 1 FROM sqlite_master LIMIT 1"));

  // Every connection of the pool reports the index's failures to the build beside.
  auto keeper = std::make_shared<TextSearchIndexKeeper>();
  writer.set_failure_handler(keeper);
  std::array<Connection, kReaderCount> readers;
  for (auto& reader : readers) {
    reader = QTRY(Connection::open(db_file, kReaderFlags, kBusyTimeoutMs));
    QTRY_VOID(reader.set_busy_timeout(kBusyTimeoutMs));
    reader.set_failure_handler(keeper);
  }
  auto pool = std::make_shared<DbPool>(std::move(writer), std::move(readers));
  pool->run_beside([p = pool.get(), keeper, build = search_index && !*search_index](
                       std::stop_token stop) { keeper->keep(*p, build, stop); });
  return pool;
}

}  // namespace quillmar::db
