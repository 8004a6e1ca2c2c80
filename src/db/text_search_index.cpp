#include "db/text_search_index.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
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

// How long the build leaves a file that another connection holds before it tries again (each
// try waits the busy timeout first).
constexpr std::chrono::milliseconds kHeldPause{1000};

// Pages of merged data one step of the merge writes: about 20 to 50 ms of the writer. A term
// is merged whole, so the first step, which meets the terms every row holds, takes longer
// (about a second at a million rows).
constexpr int kMergePages = 500;

// Texts longer than this are left to the tables: no one types them, and past a length LIKE
// itself refuses the pattern.
constexpr size_t kLongestIndexedText = 1000;

// Trigrams, folding case; no positions (a candidate is checked by LIKE anyway, so the
// trigrams of a text need not be found side by side) and no stored copy of the text.
constexpr std::string_view kCreateTables = R"(
CREATE TABLE cat_search_build (id INTEGER PRIMARY KEY CHECK (id = 1), definition INTEGER NOT NULL,
  names_done INTEGER NOT NULL, tags_done INTEGER NOT NULL);
CREATE VIRTUAL TABLE cat_search_names USING fts5(filename, content='', columnsize=0, detail=none,
  tokenize='trigram case_sensitive 0');
CREATE VIRTUAL TABLE cat_search_tags USING fts5(people, keywords, content='', columnsize=0,
  detail=none, tokenize='trigram case_sensitive 0');
)";

// The full-text tables, and the tables the full-text engine keeps beside each (these two
// definitions make only the first three).
constexpr std::array<std::string_view, 2> kFullTextTables = {"cat_search_names", "cat_search_tags"};
constexpr std::array<std::string_view, 5> kEngineSuffixes = {"_data", "_idx", "_config", "_docsize",
                                                             "_content"};

struct IndexTrigger {
  std::string_view name;
  std::string_view sql;  // as SQLite keeps it in sqlite_master: from CREATE to END
};

constexpr std::array<IndexTrigger, 6> kTriggers = {{
    {"cat_search_names_insert",
     R"(CREATE TRIGGER cat_search_names_insert AFTER INSERT ON cat_file_instances
  WHEN new.id <= (SELECT names_done FROM cat_search_build)
BEGIN
  INSERT INTO cat_search_names (rowid, filename) VALUES (new.id, new.filename);
END)"},
    {"cat_search_names_delete",
     R"(CREATE TRIGGER cat_search_names_delete AFTER DELETE ON cat_file_instances
  WHEN old.id <= (SELECT names_done FROM cat_search_build)
BEGIN
  INSERT INTO cat_search_names (cat_search_names, rowid, filename)
    VALUES ('delete', old.id, old.filename);
END)"},
    {"cat_search_names_update",
     R"(CREATE TRIGGER cat_search_names_update AFTER UPDATE OF id, filename ON cat_file_instances
BEGIN
  INSERT INTO cat_search_names (cat_search_names, rowid, filename)
    SELECT 'delete', old.id, old.filename WHERE old.id <= (SELECT names_done FROM cat_search_build);
  INSERT INTO cat_search_names (rowid, filename)
    SELECT new.id, new.filename WHERE new.id <= (SELECT names_done FROM cat_search_build);
END)"},
    {"cat_search_tags_insert", R"(CREATE TRIGGER cat_search_tags_insert AFTER INSERT ON cat_assets
  WHEN (new.people IS NOT NULL OR new.keywords IS NOT NULL)
    AND new.id <= (SELECT tags_done FROM cat_search_build)
BEGIN
  INSERT INTO cat_search_tags (rowid, people, keywords) VALUES (new.id, new.people, new.keywords);
END)"},
    {"cat_search_tags_delete", R"(CREATE TRIGGER cat_search_tags_delete AFTER DELETE ON cat_assets
  WHEN (old.people IS NOT NULL OR old.keywords IS NOT NULL)
    AND old.id <= (SELECT tags_done FROM cat_search_build)
BEGIN
  INSERT INTO cat_search_tags (cat_search_tags, rowid, people, keywords)
    VALUES ('delete', old.id, old.people, old.keywords);
END)"},
    {"cat_search_tags_update",
     R"(CREATE TRIGGER cat_search_tags_update AFTER UPDATE OF id, people, keywords ON cat_assets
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
END)"},
}};

const std::string& create_sql() {
  static const std::string sql = [] {
    std::string out(kCreateTables);
    for (const auto& t : kTriggers) out += fmt::format("{};\n", t.sql);
    return out;
  }();
  return sql;
}

const std::string& triggers_present_sql() {
  static const std::string sql = [] {
    std::string names;
    for (const auto& t : kTriggers)
      names += fmt::format("{}'{}'", names.empty() ? "" : ", ", t.name);
    return fmt::format("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN ({})",
                       names);
  }();
  return sql;
}

const std::string& drop_triggers_sql() {
  static const std::string sql = [] {
    std::string out;
    for (const auto& t : kTriggers) out += fmt::format("DROP TRIGGER IF EXISTS {};\n", t.name);
    return out;
  }();
  return sql;
}

std::string quoted_literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// The index's tables by name and its triggers by name and text: with one of them gone (dropped
// by another connection, say), or a trigger of another body under its name, the index no
// longer holds what the tables hold.
const std::string& parts_present_sql() {
  static const std::string sql = [] {
    std::string tables, triggers;
    for (auto table : kTextSearchTables)
      tables += fmt::format("{}'{}'", tables.empty() ? "" : ", ", table);
    for (const auto& t : kTriggers)
      triggers +=
          fmt::format("{}('{}', {})", triggers.empty() ? "" : ", ", t.name, quoted_literal(t.sql));
    return fmt::format(
        "(SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ({})) = {} AND "
        "(SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND (name, sql) IN (VALUES "
        "{})) = {}",
        tables, kTextSearchTables.size(), triggers, kTriggers.size());
  }();
  return sql;
}

// Whether a failure is the index's own: a record of the full-text engine's that does not read
// (SQLite's integrity check does not look at them), a full-text table whose constructor fails,
// or a full-text write that the engine refuses on a damaged record (a bare constraint failure,
// which SQLite's own constraints never give: theirs carry an extended code, and the catalogue
// has no other virtual table that writes).
bool is_index_failure(int code, std::string_view message) {
  if (code == SQLITE_CORRUPT_VTAB || code == SQLITE_CONSTRAINT) return true;
  for (auto table : kFullTextTables)
    if (message == fmt::format("vtable constructor failed: {}", table)) return true;
  return message.starts_with("invalid fts5 file format");
}

// Whether a failure was another connection holding the file (its write lock past the busy
// wait, or a snapshot that another writer moved past), which passes with time.
bool held_by_another(int code) {
  code &= 0xff;
  return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

// Removes every part of the index there is, inside its caller's transaction. A full-text table
// whose records or constructor fail cannot be dropped as a table: its schema row goes, and the
// engine's tables then go as the plain tables they have become.
Status drop_index_parts(Connection& conn) {
  QTRY_VOID(conn.exec(drop_triggers_sql()));
  for (auto table : kFullTextTables) {
    auto dropped = conn.exec(fmt::format("DROP TABLE IF EXISTS {}", table));
    if (dropped) continue;
    if (held_by_another(conn.last_error_code())) return dropped;
    // A record of the table's layout that does not read is put back as an empty one, which lets
    // the table be dropped as a table.
    if (conn.exec(fmt::format("UPDATE {}_data SET block = X'' WHERE id = 10", table)) &&
        conn.exec(fmt::format("DROP TABLE IF EXISTS {}", table)))
      continue;
    LOG_DEBUG(kTarget, "removing the text search table {} from the schema: {}", table,
              dropped.error().chain());
    auto removed = conn.exec(fmt::format(
        "PRAGMA writable_schema = ON; DELETE FROM sqlite_master WHERE type = 'table' AND name = "
        "'{}'",
        table));
    // Off again, and the schema read afresh, whatever the delete did.
    auto reset = conn.exec("PRAGMA writable_schema = RESET");
    QTRY_VOID(removed);
    QTRY_VOID(reset);
    for (auto suffix : kEngineSuffixes)
      QTRY_VOID(conn.exec(fmt::format("DROP TABLE IF EXISTS {}{}", table, suffix)));
  }
  return conn.exec("DROP TABLE IF EXISTS cat_search_build");
}

// Reads a little of each full-text table, which makes the engine read its records of the
// table's layout (and a constructor run on a connection that has not yet used the table).
// Answers the failure when it is the index's, none when the tables read. Run outside the
// statements' own path, so that the connection's failure handler is not told: the caller deals
// with what it finds.
Result<std::optional<Error>> probe_index(Connection& conn) {
  for (auto table : kFullTextTables) {
    auto read =
        conn.exec(fmt::format("SELECT 1 FROM {0} WHERE {0} MATCH '\"qzx\"' LIMIT 1", table));
    if (read) continue;
    if (!is_index_failure(conn.last_error_code(), read.error().outermost()))
      return fail(std::move(read).error());
    return std::optional<Error>(std::move(read).error());
  }
  return std::optional<Error>();
}

// Whether the file holds the index as this definition makes it: its progress row, its tables
// and its triggers.
Result<bool> index_is_current(Connection& conn) {
  if (!QTRY(conn.query_one("SELECT " + parts_present_sql(),
                           [](Statement& s) { return s.int64(0) != 0; })))
    return false;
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

// Makes what is missing, inside its caller's transaction; answers whether the index is
// complete.
Result<bool> create_index_parts(Connection& conn) {
  bool current = QTRY(index_is_current(conn));
  if (current) {
    if (auto failure = QTRY(probe_index(conn))) {
      LOG_WARN(kTarget, "text search index is damaged and is built again: {}", failure->chain());
      current = false;
    }
  }
  if (!current) {
    QTRY_VOID(drop_index_parts(conn));
    QTRY_VOID(conn.exec(create_sql()));
    QTRY_VOID(conn.exec_params(
        "INSERT INTO cat_search_build (id, definition, names_done, tags_done) VALUES (1, ?1, 0, 0)",
        kDefinition));
    LOG_DEBUG(kTarget, "created the text search index");
  }
  return QTRY(read_progress(conn)).complete();
}

// One batch's work inside its caller's transaction.
Result<bool> index_next_rows(Connection& conn, int64_t rows) {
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
  return p.complete();
}

// A background batch: the parts made again first when another connection dropped them.
Result<bool> create_and_index(Connection& conn, int64_t rows) {
  if (QTRY(create_index_parts(conn))) return true;
  return index_next_rows(conn, rows);
}

struct Attempt {
  Result<bool> complete;
  bool held = false;  // failed because another connection held the file
};

// Runs `work` in a transaction of its own, telling a held file from other failures. The result
// code is read before anything else runs on the connection (a rollback clears it), so the
// commit is made here and not by Transaction::commit, which rolls back at once.
template <class Work>
Attempt attempt(Connection& conn, Work&& work) {
  auto failed = [&conn](Error e) {
    return Attempt{tl::unexpected(std::move(e)), held_by_another(conn.last_error_code())};
  };
  auto tx = Transaction::begin(conn);
  if (!tx) return failed(std::move(tx).error());
  auto complete = work(conn);
  if (!complete) return failed(std::move(complete).error());
  if (auto committed = conn.exec("COMMIT"); !committed) return failed(std::move(committed).error());
  return Attempt{complete};  // committed: the transaction then finds nothing to roll back
}

// Waits `how_long`, or until `stop` is asked.
void pause_for(std::stop_token stop, std::chrono::milliseconds how_long) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait_for(lock, stop, how_long, [] { return false; });
}

Result<int64_t> segment_count(Connection& conn, std::string_view table) {
  return conn.query_one(fmt::format("SELECT COUNT(DISTINCT segid) FROM {}_idx", table),
                        [](Statement& s) { return s.int64(0); });
}

// One step of merging all of a table's segments into one, inside its caller's transaction;
// answers whether there was any work left (the engine changes a row or none when there is not).
Result<bool> merge_step(Connection& conn, std::string_view table) {
  auto changes = [&conn] {
    return conn.query_one("SELECT total_changes()", [](Statement& s) { return s.int64(0); });
  };
  const int64_t before = QTRY(changes());
  QTRY_VOID(conn.exec(
      fmt::format("INSERT INTO {0} ({0}, rank) VALUES ('merge', -{1})", table, kMergePages)));
  return QTRY(changes()) - before >= 2;
}

}  // namespace

Result<int64_t> text_search_index_segments(Connection& conn) {
  int64_t most = 0;
  for (auto table : kFullTextTables) most = std::max(most, QTRY(segment_count(conn, table)));
  return most;
}

void merge_text_search_index(DbPool& pool, std::stop_token stop) {
  for (auto table : kFullTextTables) {
    {
      // On the writer the merge takes anyway: a reader taken from the pool's own thread would
      // stand in the way of the lowest reader a caller waits for.
      auto writer = pool.writer();
      if (!text_search_index_complete(*writer).value_or(false)) return;
      auto segments = segment_count(*writer, table);
      if (!segments || *segments <= kTextSearchMostSegments) continue;
      LOG_DEBUG(kTarget, "merging the {} segments of {}", *segments, table);
    }
    const auto start = std::chrono::steady_clock::now();
    using Ms = std::chrono::milliseconds;
    int steps = 0;
    Ms longest{0};  // the longest the writer was held by one step
    while (!stop.stop_requested()) {
      Attempt step;
      {
        auto writer = pool.writer();
        const auto held_from = std::chrono::steady_clock::now();
        step = attempt(*writer, [table](Connection& c) { return merge_step(c, table); });
        longest = std::max(
            longest, std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - held_from));
      }
      if (!step.complete && step.held) {
        pause_for(stop, kHeldPause);
        continue;
      }
      if (!step.complete) {
        // A damaged index is the keeper's to build again; whatever else failed, the index
        // stays as the last step left it, whole and only slower.
        LOG_WARN(kTarget, "text search index merge left off: {}", step.complete.error().chain());
        return;
      }
      ++steps;
      if (!*step.complete) break;
      // As between the build's batches: whoever waits for the writer gets it first.
      pause_for(stop, Ms(5));
    }
    if (stop.stop_requested()) return;  // left part-merged but whole, for the next open
    LOG_INFO(kTarget, "merged {} into one segment in {} steps, {} ms (the longest {} ms)", table,
             steps,
             std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start).count(),
             longest.count());
  }
}

Result<bool> create_text_search_index(Connection& conn) {
  return attempt(conn, create_index_parts).complete;
}

Result<bool> open_text_search_index(Connection& conn) {
  // A file that another program holds through the busy wait is left to the build beside.
  auto created = attempt(conn, create_index_parts);
  if (!created.complete || *created.complete)
    return created.held ? Result<bool>(false) : created.complete;
  auto first = attempt(conn, [](Connection& c) { return index_next_rows(c, kBatchRows); });
  return first.held ? Result<bool>(false) : first.complete;
}

Result<bool> build_text_search_batch(Connection& conn, int64_t rows) {
  return attempt(conn, [rows](Connection& c) { return index_next_rows(c, rows); }).complete;
}

void build_text_search_index(DbPool& pool, std::stop_token stop) {
  const auto start = std::chrono::steady_clock::now();
  int batches = 0;
  bool waiting = false;
  while (!stop.stop_requested()) {
    Attempt batch;
    {
      auto writer = pool.writer();
      batch = attempt(*writer, [](Connection& c) { return create_and_index(c, kBatchRows); });
    }
    if (!batch.complete && batch.held) {
      // Another program (a second instance, the sqlite3 shell) holds the file past the busy
      // wait: the build goes on once it lets go. Said once per wait.
      if (!waiting)
        LOG_INFO(kTarget, "text search index build waits for the database: {}",
                 batch.complete.error().chain());
      waiting = true;
      pause_for(stop, kHeldPause);
      continue;
    }
    waiting = false;
    ++batches;
    if (!batch.complete) {
      LOG_WARN(kTarget, "text search index build stopped: {}", batch.complete.error().chain());
      return;
    }
    if (*batch.complete) {
      LOG_INFO(kTarget, "text search index built in {} batches, {} ms", batches,
               std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
                   .count());
      return;
    }
    // A pause, so that whoever waits for the writer gets it before the next batch.
    pause_for(stop, std::chrono::milliseconds(5));
  }
}

Status drop_text_search_index(Connection& conn) {
  if (!conn.autocommit()) return drop_index_parts(conn);
  // In a transaction of its own, so that a failure half-way leaves the index whole.
  auto tx = QTRY(Transaction::begin(conn));
  QTRY_VOID(drop_index_parts(conn));
  return tx.commit();
}

bool TextSearchIndexKeeper::repaired(Connection& conn, int code, const std::string& message) {
  if (!is_index_failure(code, message)) return false;
  if (noted_.fetch_add(1) == handled_.load())
    LOG_WARN(kTarget, "text search index failed and is built again: {}", message);
  { std::lock_guard lock(mutex_); }
  wake_.notify_all();
  if (conn.read_only()) return false;
  // Only the triggers, which every connection's write may meet, and which go with any other
  // statement of the transaction still running; the tables go with the build beside.
  auto present = conn.query_one(triggers_present_sql(), [](Statement& s) { return s.int64(0); });
  if (!present || *present == 0) return false;
  if (conn.exec("SAVEPOINT quillmar_text_search_index; " + drop_triggers_sql() +
                "RELEASE quillmar_text_search_index")) {
    LOG_DEBUG(kTarget, "dropped the text search index's triggers");
    return true;
  }
  if (!conn.autocommit())
    (void)conn.exec("ROLLBACK TO quillmar_text_search_index; RELEASE quillmar_text_search_index");
  return false;
}

void TextSearchIndexKeeper::keep(DbPool& pool, bool build, std::stop_token stop) {
  uint64_t seen = 0;
  while (!stop.stop_requested()) {
    if (build) build_text_search_index(pool, stop);
    merge_text_search_index(pool, stop);
    handled_.store(seen);
    std::unique_lock lock(mutex_);
    // A failure met during the build is dealt with after a pause, so that an index that cannot
    // be made again does not keep the writer busy.
    if (noted_.load() != seen) wake_.wait_for(lock, stop, kHeldPause, [] { return false; });
    wake_.wait(lock, stop, [&] { return noted_.load() != seen; });
    seen = noted_.load();
    build = true;
  }
}

Result<bool> text_search_index_complete(Connection& conn) {
  if (auto* keeper = dynamic_cast<TextSearchIndexKeeper*>(conn.failure_handler());
      keeper && keeper->damaged())
    return false;
  static const std::string sql =
      "SELECT definition = ?1 AND names_done = ?2 AND tags_done = ?2 AND " + parts_present_sql() +
      " FROM cat_search_build WHERE id = 1";
  // A file without the index (opened by other means than the program's open, or whose index
  // another connection dropped, even after this statement was prepared) fails to prepare or
  // to step: the tables are read then.
  auto st = conn.cached(sql);
  if (!st) return false;
  (*st)->bind(1, kDefinition).bind(2, kAllRows);
  auto row = (*st)->step();
  return row && *row && (*st)->int64(0) != 0;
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
  auto counted = conn.query_one(
      "SELECT (SELECT COUNT(*) FROM (SELECT 1 FROM cat_search_names WHERE cat_search_names MATCH "
      "?1 LIMIT ?2)) + (SELECT COUNT(*) FROM (SELECT 1 FROM cat_search_tags WHERE cat_search_tags "
      "MATCH ?1 LIMIT ?2))",
      [](Statement& s) { return s.int64(0); }, match, cap);
  if (counted) return counted;
  // An index dropped or failing since its caller found it complete counts as too many, which
  // sends the search to the tables. A failure of the index's own counts so even when the index
  // is complete again by now: the build beside may have made it again since the count failed.
  if (is_index_failure(conn.last_error_code(), counted.error().outermost())) return cap;
  if (!QTRY(text_search_index_complete(conn))) return cap;
  return counted;
}

}  // namespace quillmar::db
