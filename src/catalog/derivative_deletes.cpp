/*
 * Works through the records of files to delete in batches, taking the last id read as the cursor,
 * so a record that stays is not met again in the same run. One pass only drops records whose file
 * is gone; the other also deletes leftover files, once path, rows, kind and age allow it. A file
 * is removed before its record is dropped, so a process killed in between leaves a record that a
 * later run can settle.
 */
#include "catalog/derivative_deletes.h"

#include <cerrno>
#include <limits>
#include <vector>

#include "db/files_to_delete.h"
#include "platform/catalog_fs.h"

namespace quillmar::catalog {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

// Records read at once; the writer is left to others between batches.
constexpr int64_t kBatch = 256;
constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();

// Whether a failed look at a path found nothing there, as opposed to failing for another reason.
bool gone(int err) {
  // ENOTDIR means that a parent of the path is not a folder, so nothing can be there. An error
  // such as EACCES says nothing about the file and does not count.
  return err == ENOENT || err == ENOTDIR;
}

// Links are not followed, so a link whose target is missing still counts as something there.
bool nothing_at(const fs::path& path) {
  int err = 0;
  return !platform::file_info(path, /*follow_links=*/false, &err) && gone(err);
}

// True for empty text; the caller checks the length first.
bool is_lower_hex(std::string_view text) {
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Result<bool> named_by_a_row(db::Connection& conn, const std::string& hash,
                            const std::string& path) {
  return conn.query_one(
      "SELECT EXISTS (SELECT 1 FROM cat_assets a JOIN cat_derivatives d ON d.asset_id = a.id "
      "WHERE a.content_hash = ?1 AND d.file_path = ?2)",
      [](db::Statement& s) { return s.int64(0) != 0; }, hash, path);
}

// The comparison is strict: a file changed exactly at the cutoff counts as too recent.
bool changed_before(const platform::FileInfo& info, Clock::time_point cutoff) {
  const auto changed = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(info.mtime_sec) + std::chrono::nanoseconds(info.mtime_nsec)));
  return changed < cutoff;
}

}  // namespace

Status forget_removed_files(db::DbPool& pool, int64_t after) {
  for (int64_t cursor = after;;) {
    // The inner block gives the writer back before the file checks, which can be slow; it is taken
    // again only to drop the records.
    std::vector<db::FileToDelete> batch;
    {
      auto w = pool.writer();
      batch = QTRY(db::files_to_delete(*w, cursor, kNoLimit, kBatch));
    }
    if (batch.empty()) return {};
    cursor = batch.back().id;
    std::vector<int64_t> gone;
    for (const auto& record : batch)
      if (nothing_at(record.path)) gone.push_back(record.id);
    auto w = pool.writer();
    QTRY_VOID(db::forget_files_to_delete(*w, gone));
  }
}

std::optional<std::string> own_derivative_hash(const fs::path& root, std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view name = path.substr(slash + 1);
  // For "<root>/ab/ab12-t.jpg" the suffix is cut from the name, leaving "ab12", and the path is
  // rebuilt from that hash and compared with the one given.
  for (std::string_view suffix : {"-t.jpg", "-p.jpg"}) {
    if (!name.ends_with(suffix)) continue;
    const std::string_view hash = name.substr(0, name.size() - suffix.size());
    if (hash.size() < 2 || !is_lower_hex(hash)) return std::nullopt;
    // Compared as text, so no "..", doubled "/" or other spelling of a place outside passes.
    if ((root / std::string(hash.substr(0, 2)) / std::string(name)).native() != path)
      return std::nullopt;
    return std::string(hash);
  }
  return std::nullopt;
}

Result<LeftoverSweep> sweep_leftover_derivatives(db::DbPool& pool, const fs::path& root,
                                                 int64_t upto, Clock::time_point cutoff) {
  LeftoverSweep out;
  for (int64_t cursor = 0;;) {
    // The records and the row check on one connection; the files without holding any.
    std::vector<db::FileToDelete> batch;
    std::vector<int64_t> drop;
    // These point into batch, which must not change until the loop over them has ended.
    std::vector<const db::FileToDelete*> candidates;
    {
      auto r = pool.reader();
      batch = QTRY(db::files_to_delete(*r, cursor, upto, kBatch));
      for (const auto& record : batch) {
        auto hash = own_derivative_hash(root, record.path);
        // A path of another form, or one that a row still names, loses its record here and never
        // reaches the deleting loop.
        if (!hash || QTRY(named_by_a_row(*r, *hash, record.path)))
          drop.push_back(record.id);
        else
          candidates.push_back(&record);
      }
    }
    if (batch.empty()) return out;
    cursor = batch.back().id;

    for (const auto* record : candidates) {
      int err = 0;
      auto info = platform::file_info(record->path, /*follow_links=*/false, &err);
      if (!info) {
        // After any other error the file may still exist, so its record stays.
        if (gone(err)) drop.push_back(record->id);
        continue;
      }
      // A folder or a link under such a name is left in place; only its record goes.
      if (info->kind != platform::FileKind::Regular) {
        drop.push_back(record->id);
        continue;
      }
      if (!changed_before(*info, cutoff)) continue;
      if (platform::remove_file(record->path)) {
        ++out.files_removed;
        drop.push_back(record->id);
      }
    }
    auto w = pool.writer();
    QTRY_VOID(db::forget_files_to_delete(*w, drop));
    out.records_dropped += drop.size();
  }
}

}  // namespace quillmar::catalog
