/*
 * Serves a JSON answer from memory while the generation matches the one it was computed at.
 * answer() reads the generation, asks find(), and on a miss runs `compute` and passes the result
 * to keep(). entries_ holds the order of use, by_key_ points into it and rows_ sums its rows; all
 * three change together under mutex_, which is not held while `compute` runs.
 */
#include "db/catalog_answer_cache.h"

#include "db/transaction.h"

namespace quillmar::db {

Result<Json> CatalogAnswerCache::answer(Connection& conn, CatalogPart part, const std::string& key,
                                        const std::function<Result<Json>(Connection&)>& compute) {
  // Inside a caller's transaction the reads may see its own uncommitted writes, whose
  // generation a later commit of other writes can take: nothing is looked up or kept there.
  if (!conn.autocommit()) return compute(conn);
  auto snapshot = QTRY(Transaction::begin(conn));
  auto generation = QTRY(read_catalog_generation(conn, part));
  if (generation)
    if (auto kept = find(key, *generation)) return *kept;
  Json value = QTRY(compute(conn));
  if (generation) keep(key, *generation, value);
  return value;
}

std::shared_ptr<const Json> CatalogAnswerCache::find(const std::string& key, int64_t generation) {
  std::lock_guard lock(mutex_);
  auto it = by_key_.find(key);
  if (it == by_key_.end()) return nullptr;
  auto entry = it->second;
  if (entry->generation != generation) {
    drop(entry);
    return nullptr;
  }
  // Splicing moves the node itself, so the iterator in by_key_ stays valid.
  entries_.splice(entries_.begin(), entries_, entry);
  return entry->value;
}

void CatalogAnswerCache::keep(const std::string& key, int64_t generation, const Json& value) {
  const size_t rows = value.is_array() ? value.size() : 1;
  if (rows > max_rows_ || max_answers_ == 0 || key.size() > kMaxKeyBytes) return;
  auto copy = std::make_shared<const Json>(value);
  std::lock_guard lock(mutex_);
  // Two callers can miss on one key at once; the later replaces the earlier one's entry.
  if (auto it = by_key_.find(key); it != by_key_.end()) drop(it->second);
  entries_.push_front(Entry{key, generation, std::move(copy), rows});
  by_key_.emplace(key, entries_.begin());
  rows_ += rows;
  while (entries_.size() > max_answers_ || rows_ > max_rows_) drop(std::prev(entries_.end()));
}

void CatalogAnswerCache::drop(std::list<Entry>::iterator entry) {
  rows_ -= entry->rows;
  by_key_.erase(entry->key);
  entries_.erase(entry);
}

}  // namespace quillmar::db
