#pragma once
// A trigram index of the texts the catalogue's text search looks at (the name of every file
// instance, each asset's people and keywords), so a search finds its candidates without
// reading every asset. Like the read indexes it is no schema step: it is made at open and
// kept current by triggers; a catalogue that has none yet gets it built in batches beside
// the program's work, and until the build is complete searches read the tables as before.
//
// The index folds case further than LIKE does (all of Unicode's simple case folding against
// LIKE's ASCII only), so what it finds is a superset of what LIKE accepts: callers keep only
// the candidates that their LIKE predicate accepts.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.h"
#include "db/sqlite.h"

namespace quillmar::db {

class DbPool;

// The tables the index adds beside the schema: the two full-text tables with the tables the
// full-text engine keeps for each, and the build's progress.
inline constexpr std::array<std::string_view, 9> kTextSearchTables = {
    "cat_search_build",       "cat_search_names",     "cat_search_names_config",
    "cat_search_names_data",  "cat_search_names_idx", "cat_search_tags",
    "cat_search_tags_config", "cat_search_tags_data", "cat_search_tags_idx"};

// Creates what is missing (or made by another definition of the index, which is dropped);
// answers whether the index is complete.
Result<bool> create_text_search_index(Connection& conn);

// As the program opens a file: creates what is missing and indexes the first batch; answers
// whether the index is complete (not complete when another connection holds the file past the
// busy wait, which leaves the work to the build below).
Result<bool> open_text_search_index(Connection& conn);

// Indexes the next rows of each table past the build's progress, at most `rows` of each, in
// one transaction; answers whether the index is complete.
Result<bool> build_text_search_batch(Connection& conn, int64_t rows);

// Builds the rest of the index in batches on the pool's writer, leaving the writer to others
// between batches, until the index is complete, a batch fails or `stop` is asked. A batch that
// finds the file held by another connection (busy or locked) is tried again after a pause;
// parts of the index dropped meanwhile are made again.
void build_text_search_index(DbPool& pool, std::stop_token stop);

// How many segments of the full-text engine a table of the index may hold before they are merged
// into one. Each term of a query is looked up in every segment, so the start of a query costs
// about as many times more: a build of a million rows leaves 13 to 16, where a count of a few
// rows of a trigram takes 0.1 ms instead of 0.05 and a sample of a span of rowids 0.6 ms
// instead of 0.05 (a search's plan takes dozens of them). A table that later writes have split
// into a few more is left alone: the merge rewrites all of it.
inline constexpr int64_t kTextSearchMostSegments = 8;

// The most segments of the full-text engine either table of the index holds.
Result<int64_t> text_search_index_segments(Connection& conn);

// Merges each table of a complete index whose segments are many (a build leaves a dozen or more)
// into one segment, in steps on the pool's writer, leaving the writer to others between steps,
// until it is done, a step fails or `stop` is asked. Searches read the index meanwhile as
// before; they start faster once it is done.
void merge_text_search_index(DbPool& pool, std::stop_token stop);

// Removes the index, its triggers and its progress, leaving the file as it was before the
// program had one; also an index whose full-text tables are damaged.
Status drop_text_search_index(Connection& conn);

// Keeps a pool's index usable when it is damaged (a record of the full-text engine's cut or
// altered, which SQLite's integrity check does not see, and which fails every statement that
// reads the index or fires its triggers). Set as the failure handler of the pool's
// connections: a failure of the index that any of them meets makes the index unused at once
// (searches read the tables); on the writer its triggers go inside the failing write's own
// transaction, so that the write goes through when it is tried again; the build beside drops
// the rest and builds the index again.
class TextSearchIndexKeeper final : public FailureHandler {
 public:
  bool repaired(Connection& conn, int code, const std::string& message) override;

  // Whether a failure of the index was met that the build beside has not yet dealt with.
  bool damaged() const { return noted_.load() != handled_.load(); }

  // The build beside, on the pool's thread: builds the index when `build` (as at open), and
  // again after each failure met, until `stop`; after each build, and at open, merges the
  // index's segments when they are many.
  void keep(DbPool& pool, bool build, std::stop_token stop);

 private:
  std::atomic<uint64_t> noted_{0};    // failures met
  std::atomic<uint64_t> handled_{0};  // of those, the ones a finished build came after
  std::mutex mutex_;
  std::condition_variable_any wake_;
};

// Whether the index on this connection is complete and of this program's definition, with all
// its tables and its triggers as this program makes them. A file without them answers false,
// also when they were dropped after this connection last asked, and so does a connection whose
// keeper (above) has met a failure of the index not yet dealt with.
Result<bool> text_search_index_complete(Connection& conn);

// The full-text query that matches every row whose text holds a match of the LIKE pattern
// "%<text>%" ("%" and "_" wildcards, no escape), or none when the text has no run of three
// characters between wildcards, or is not text the index splits the same way (invalid UTF-8,
// a NUL, more than a search's length).
std::optional<std::string> text_search_match(std::string_view text);

// How many index rows match `match`, counted up to `cap` in each of the two tables; `cap` when
// the index is no longer complete (dropped since the caller asked) or fails.
Result<int64_t> count_text_search_rows(Connection& conn, const std::string& match, int64_t cap);

}  // namespace quillmar::db
