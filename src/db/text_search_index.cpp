#include "db/text_search_index.h"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "db/pool.h"
#include "db/transaction.h"

namespace quillmar::db {

namespace {

constexpr std::string_view kTarget = "quillmar_desktop_lib::db";

// Raised whenever the tables or the triggers below change, so a file indexed by another
// definition is indexed again.
constexpr int64_t kDefinition = 1;

// The build's progress per table: rows with an id up to it are indexed. A table whose rows are
// all indexed stands at the largest id there can be, so the triggers index every new row.
constexpr int64_t kAllRows = std::numeric_limits<int64_t>::max();

// One batch of the background build: about 50 ms of the writer at most on a warm catalogue.
constexpr int64_t kBatchRows = 20000;

// Texts longer than this are left to the tables: no one types them, and past a length LIKE
// itself refuses the pattern.
constexpr size_t kLongestIndexedText = 1000;

// Trigrams, folding case; no positions (a candidate is checked by LIKE anyway, so the
// trigrams of a text need not be found side by side) and no stored copy of the text.
constexpr std::string_view kCreate = R"(
CREATE TABLE cat_search_build (id INTEGER PRIMARY KEY CHECK (id = 1), definition INTEGER NOT NULL,
  names_done INTEGER NOT NULL, tags_done INTEGER NOT NULL);
CREATE VIRTUAL TABLE cat_search_names USING fts5(filename, content='', columnsize=0, detail=none,
  tokenize='trigram case_sensitive 0');
CREATE VIRTUAL TABLE cat_search_tags USING fts5(people, keywords, content='', columnsize=0,
  detail=none, tokenize='trigram case_sensitive 0');
CREATE TRIGGER cat_search_names_insert AFTER INSERT ON cat_file_instances
  WHEN new.id <= (SELECT names_done FROM cat_search_build)
BEGIN
  INSERT INTO cat_search_names (rowid, filename) VALUES (new.id, new.filename);
END;
CREATE TRIGGER cat_search_names_delete AFTER DELETE ON cat_file_instances
  WHEN old.id <= (SELECT names_done FROM cat_search_build)
BEGIN
  INSERT INTO cat_search_names (cat_search_names, rowid, filename)
    VALUES ('delete', old.id, old.filename);
END;
CREATE TRIGGER cat_search_names_update AFTER UPDATE OF id, filename ON cat_file_instances
BEGIN
  INSERT INTO cat_search_names (cat_search_names, rowid, filename)
    SELECT 'delete', old.id, old.filename WHERE old.id <= (SELECT names_done FROM cat_search_build);
  INSERT INTO cat_search_names (rowid, filename)
    SELECT new.id, new.filename WHERE new.id <= (SELECT names_done FROM cat_search_build);
END;
CREATE TRIGGER cat_search_tags_insert AFTER INSERT ON cat_assets
  WHEN (new.people IS NOT NULL OR new.keywords IS NOT NULL)
    AND new.id <= (SELECT tags_done FROM cat_search_build)
BEGIN
  INSERT INTO cat_search_tags (rowid, people, keywords) VALUES (new.id, new.people, new.keywords);
END;
CREATE TRIGGER cat_search_tags_delete AFTER DELETE ON cat_assets
  WHEN (old.people IS NOT NULL OR old.keywords IS NOT NULL)
    AND old.id <= (SELECT tags_done FROM cat_search_build)
BEGIN
  INSERT INTO cat_search_tags (cat_search_tags, rowid, people, keywords)
    VALUES ('delete', old.id, old.people, old.keywords);
END;
CREATE TRIGGER cat_search_tags_update AFTER UPDATE OF id, people, keywords ON cat_assets
  WHEN old.id IS NOT new.id OR old.people IS NOT new.people OR old.keywords IS NOT new.keywords
BEGIN
  INSERT INTO cat_search_tags (cat_search_tags, rowid, people, keywords)
    SELECT 'delete', old.id, old.people, old.keywords
    WHERE (old.people IS NOT NULL OR old.keywords IS NOT NULL)
      AND old.id <= (SELECT tags_done FROM cat_search_build);
  INSERT INTO cat_search_tags (rowid, people, keywords)
    SELECT new.id, new.people, new.keywords
    WHERE (new.people IS NOT NULL OR new.keywords IS NOT NULL)
      AND new.id <= (SELECT tags_done FROM cat_search_build);
END;
)";

constexpr std::string_view kDrop = R"(
DROP TRIGGER IF EXISTS cat_search_names_insert;
DROP TRIGGER IF EXISTS cat_search_names_delete;
DROP TRIGGER IF EXISTS cat_search_names_update;
DROP TRIGGER IF EXISTS cat_search_tags_insert;
DROP TRIGGER IF EXISTS cat_search_tags_delete;
DROP TRIGGER IF EXISTS cat_search_tags_update;
DROP TABLE IF EXISTS cat_search_names;
DROP TABLE IF EXISTS cat_search_tags;
DROP TABLE IF EXISTS cat_search_build;
)";

Result<int64_t> count_of(Connection& conn, std::string_view sql) {
  return conn.query_one(sql, [](Statement& s) { return s.int64(0); });
}

// Whether the file holds the index as this definition makes it: its progress row and both
// tables.
Result<bool> index_is_current(Connection& conn) {
  auto tables = QTRY(count_of(conn,
                              "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                              "('cat_search_build', 'cat_search_names', 'cat_search_tags')"));
  if (tables != 3) return false;
  auto current = QTRY(conn.query_optional(
      "SELECT definition = ?1 FROM cat_search_build WHERE id = 1",
      [](Statement& s) { return s.int64(0) != 0; }, kDefinition));
  return current.value_or(false);
}

struct Progress {
  int64_t names_done = 0, tags_done = 0;
  bool complete() const { return names_done == kAllRows && tags_done == kAllRows; }
};

Result<Progress> read_progress(Connection& conn) {
  return conn.query_one("SELECT names_done, tags_done FROM cat_search_build WHERE id = 1",
                        [](Statement& s) {
                          return Progress{s.int64(0), s.int64(1)};
                        });
}

// Indexes the rows of one table after `done`, at most `rows` of them, and answers the new
// progress. `table` and `columns` are this file's own constants.
Result<int64_t> index_rows_after(Connection& conn, std::string_view index, std::string_view table,
                                 std::string_view columns, std::string_view has_text, int64_t done,
                                 int64_t rows) {
  if (done == kAllRows) return done;
  auto last = QTRY(conn.query_optional(
      fmt::format("SELECT id FROM {} WHERE id > ?1 ORDER BY id LIMIT 1 OFFSET ?2", table),
      [](Statement& s) { return s.int64(0); }, done, rows - 1));
  const int64_t upto = last.value_or(kAllRows);
  QTRY_VOID(conn.exec_params(
      fmt::format("INSERT INTO {0} (rowid, {1}) SELECT id, {1} FROM {2} WHERE id > ?1 AND id <= "
                  "?2 AND ({3}) ORDER BY id",
                  index, columns, table, has_text),
      done, upto));
  return upto;
}

std::string quoted_term(std::string_view gram) {
  std::string out = "\"";
  for (char c : gram) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

Result<bool> create_text_search_index(Connection& conn) {
  auto tx = QTRY(Transaction::begin(conn));
  if (!QTRY(index_is_current(conn))) {
    QTRY_VOID(conn.exec(kDrop));
    QTRY_VOID(conn.exec(kCreate));
    QTRY_VOID(conn.exec_params(
        "INSERT INTO cat_search_build (id, definition, names_done, tags_done) VALUES (1, ?1, 0, 0)",
        kDefinition));
    LOG_DEBUG(kTarget, "created the text search index");
  }
  const bool complete = QTRY(read_progress(conn)).complete();
  QTRY_VOID(tx.commit());
  return complete;
}

Result<bool> open_text_search_index(Connection& conn) {
  if (QTRY(create_text_search_index(conn))) return true;
  return build_text_search_batch(conn, kBatchRows);
}

Result<bool> build_text_search_batch(Connection& conn, int64_t rows) {
  auto tx = QTRY(Transaction::begin(conn));
  Progress p = QTRY(read_progress(conn));
  rows = std::max<int64_t>(rows, 1);
  p.names_done = QTRY(index_rows_after(conn, "cat_search_names", "cat_file_instances", "filename",
                                       "1", p.names_done, rows));
  p.tags_done =
      QTRY(index_rows_after(conn, "cat_search_tags", "cat_assets", "people, keywords",
                            "people IS NOT NULL OR keywords IS NOT NULL", p.tags_done, rows));
  QTRY_VOID(
      conn.exec_params("UPDATE cat_search_build SET names_done = ?1, tags_done = ?2 WHERE id = 1",
                       p.names_done, p.tags_done));
  QTRY_VOID(tx.commit());
  return p.complete();
}

void build_text_search_index(DbPool& pool, std::stop_token stop) {
  const auto start = std::chrono::steady_clock::now();
  std::mutex m;
  std::condition_variable_any cv;
  int batches = 0;
  while (!stop.stop_requested()) {
    Result<bool> done = false;
    {
      auto writer = pool.writer();
      done = build_text_search_batch(*writer, kBatchRows);
    }
    ++batches;
    if (!done) {
      LOG_WARN(kTarget, "text search index build stopped: {}", done.error().chain());
      return;
    }
    if (*done) {
      LOG_INFO(kTarget, "text search index built in {} batches, {} ms", batches,
               std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
                   .count());
      return;
    }
    // A pause, so that whoever waits for the writer gets it before the next batch.
    std::unique_lock lock(m);
    cv.wait_for(lock, stop, std::chrono::milliseconds(5), [] { return false; });
  }
}

Status drop_text_search_index(Connection& conn) {
  return conn.exec(kDrop);
}

Result<bool> text_search_index_complete(Connection& conn) {
  auto st = conn.cached(
      "SELECT definition = ?1 AND names_done = ?2 AND tags_done = ?2 FROM cat_search_build WHERE "
      "id = 1");
  // A file without the index (opened by other means than the program's open) has no table.
  if (!st) return false;
  (*st)->bind(1, kDefinition).bind(2, kAllRows);
  if (!QTRY((*st)->step())) return false;
  return (*st)->int64(0) != 0;
}

std::optional<std::string> text_search_match(std::string_view text) {
  if (text.size() > kLongestIndexedText || text.find('\0') != std::string_view::npos ||
      !is_valid_utf8(text))
    return std::nullopt;
  std::vector<std::string_view> grams;
  std::unordered_set<std::string_view> seen;
  std::vector<size_t> starts;  // where each character of the current run begins
  const char* end = text.data() + text.size();
  for (size_t i = 0;;) {
    const bool run_ends = i == text.size() || text[i] == '%' || text[i] == '_';
    if (!run_ends) {
      starts.push_back(i);
      i += utf8_sequence_length(text.data() + i, end);
      continue;
    }
    starts.push_back(i);
    for (size_t k = 0; k + 3 < starts.size(); ++k) {
      auto gram = text.substr(starts[k], starts[k + 3] - starts[k]);
      if (seen.insert(gram).second) grams.push_back(gram);
    }
    starts.clear();
    if (i == text.size()) break;
    ++i;
  }
  if (grams.empty()) return std::nullopt;
  std::string match;
  for (auto gram : grams) {
    if (!match.empty()) match += " AND ";
    match += quoted_term(gram);
  }
  return match;
}

Result<int64_t> count_text_search_rows(Connection& conn, const std::string& match, int64_t cap) {
  return conn.query_one(
      "SELECT (SELECT COUNT(*) FROM (SELECT 1 FROM cat_search_names WHERE cat_search_names MATCH "
      "?1 LIMIT ?2)) + (SELECT COUNT(*) FROM (SELECT 1 FROM cat_search_tags WHERE cat_search_tags "
      "MATCH ?1 LIMIT ?2))",
      [](Statement& s) { return s.int64(0); }, match, cap);
}

}  // namespace quillmar::db
