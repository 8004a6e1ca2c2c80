#pragma once
// Answers read from the catalogue tables (the folder tree, a folder's children, the totals),
// kept with the generation they were read at (db/catalog_generation.h) and handed out again
// while the generation is unchanged. One cache serves every connection of a pool: a generation
// is the file's, so it does not matter which connection read or wrote it, or whether the write
// came from this process. (Not one cache for the process: a copy of the file counts on from the
// same generation with other data.)
//
// Only answers that are the database's alone belong here; whatever depends on the moment of
// the call (a drive's online state, the clock) is worked out by the caller on every call.
// Memory is bounded by a number of answers and a number of rows over all of them, the least
// recently used going first; an answer larger than the row bound, or under a key longer than a
// path can be, is never kept.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/error.h"
#include "core/json.h"
#include "db/catalog_generation.h"
#include "db/sqlite.h"

namespace quillmar::db {

class CatalogAnswerCache {
 public:
  static constexpr size_t kDefaultMaxAnswers = 256;
  static constexpr size_t kDefaultMaxRows = 10000;
  static constexpr size_t kMaxKeyBytes = 4096 + 64;

  explicit CatalogAnswerCache(size_t max_answers = kDefaultMaxAnswers,
                              size_t max_rows = kDefaultMaxRows)
      : max_answers_(max_answers), max_rows_(max_rows) {}

  // The answer under `key`: the kept one when `part`'s generation is the one it was read at,
  // else `compute(conn)`, kept for the next call. The generation and the computed answer are
  // read in one read transaction on `conn`, so they belong to the same state of the file. On a
  // connection inside a transaction of its caller's, the answer is computed and not kept. A
  // failure is answered and not kept.
  Result<Json> answer(Connection& conn, CatalogPart part, const std::string& key,
                      const std::function<Result<Json>(Connection&)>& compute);

 private:
  struct Entry {
    std::string key;
    int64_t generation;
    std::shared_ptr<const Json> value;
    size_t rows;
  };
  std::shared_ptr<const Json> find(const std::string& key, int64_t generation);
  void keep(const std::string& key, int64_t generation, const Json& value);
  void drop(std::list<Entry>::iterator entry);  // with the mutex held

  const size_t max_answers_;
  const size_t max_rows_;
  std::mutex mutex_;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> by_key_;
  size_t rows_ = 0;
};

}  // namespace quillmar::db
