/*
 * Walks a folder tree, compares each file's modification time with the stored one and reads the
 * new or changed files through ExifTool into the photo index. The stored times are loaded before
 * the loop, so the comparison needs no query per file. Reading and writing go group by group, and
 * a group that fails either way is counted as failed while the next one goes on. At the end the
 * root's own row gets the time and the number of index rows under it, whatever the groups'
 * outcomes.
 */
#include "processing/folder_index.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "core/log.h"
#include "db/transaction.h"
#include "exif/exiftool_path.h"
#include "exif/exiftool_read.h"
#include "platform/catalog_fs.h"
#include "processing/photo_files.h"
#include "store/photo_index.h"

namespace quillmar::processing {

namespace {

constexpr std::string_view kTarget = "quillmar_desktop_lib::commands::indexer";

using processing::PhotoFileEntry;

// Builds the inside of an IN list: 3 gives "?,?,?", 0 gives an empty string.
std::string placeholders(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i ? ",?" : "?";
  return out;
}

// Stored mtimes of the walked paths that have a row, read under one hold of the writer.
Result<std::unordered_map<std::string, int64_t>> stored_times(
    db::DbPool& pool, const std::vector<PhotoFileEntry>& entries) {
  std::unordered_map<std::string, int64_t> times;
  auto writer = pool.writer();
  // Bounds the parameters of one statement: 1,200 paths become queries of 500, 500 and 200. No
  // entries means no query and an empty map.
  for (size_t start = 0; start < entries.size(); start += kStoredTimesChunk) {
    size_t end = std::min(entries.size(), start + kStoredTimesChunk);
    auto st = QTRY(writer->prepare(
        fmt::format("SELECT file_path, mtime FROM photo_index WHERE file_path IN ({})",
                    placeholders(end - start))));
    // Parameter numbers begin at 1 again in each chunk, so entry 500, the first of the second
    // chunk, binds to 1.
    for (size_t i = start; i < end; ++i)
      st.bind(static_cast<int>(i - start + 1), entries[i].file_path);
    while (QTRY(st.step())) times[st.text(0)] = st.int64(1);
  }
  return times;
}

store::IndexedPhoto row_of(const PhotoFileEntry& entry, const exif::FileTags& tags) {
  store::IndexFileFacts facts;
  // A file without a modification time is stored with 0, which index_tree never takes as current,
  // so such a file is read again on each run.
  facts.mtime = entry.modified_at.value_or(0);
  facts.file_size = static_cast<int64_t>(entry.file_size);
  facts.capture_at = entry.capture_at;
  return store::make_indexed_photo(entry.file_path, facts, tags);
}

// One group's rows in one transaction; any failure rolls the whole group back.
Status write_group(db::DbPool& pool, const std::vector<const PhotoFileEntry*>& group,
                   const std::vector<exif::FileTags>& tags) {
  auto writer = pool.writer();
  auto tx = QTRY(db::Transaction::begin(*writer));
  for (size_t i = 0; i < group.size(); ++i) {
    static const exif::FileTags kNone;
    // A file beyond the end of the tag list still gets its row, made from its file facts and empty
    // tags.
    const exif::FileTags& t = i < tags.size() ? tags[i] : kNone;
    QTRY_VOID(store::upsert_photo_index_row(*writer, row_of(*group[i], t)));
  }
  return tx.commit();
}

// Counts the stored rows under the root, not this run's files, so rows of skipped files and of
// files no longer on disk are in it too. A failed count gives 0.
int64_t count_under(db::DbPool& pool, const std::string& root) {
  auto writer = pool.writer();
  auto count = writer->query_one(
      "SELECT COUNT(*) FROM photo_index WHERE substr(file_path, 1, length(?1)) = ?1",
      [](db::Statement& st) { return st.int64(0); }, folder_prefix(root));
  return count ? *count : 0;
}

// A sweep only updates, so a root that has no row stays unlisted; a command inserts the root or
// updates its row. Both statements number the count ?1 and the root ?2, so one call binds either
// of them. The result is dropped, and the run's outcome does not depend on it.
void record_root(db::DbPool& pool, const std::string& root, int64_t count, IndexRun run) {
  auto writer = pool.writer();
  constexpr std::string_view kSweep =
      "UPDATE photo_index_roots SET last_indexed_at = CURRENT_TIMESTAMP, photo_count = ?1 "
      "WHERE root_path = ?2";
  constexpr std::string_view kCommand =
      "INSERT INTO photo_index_roots (root_path, last_indexed_at, photo_count) VALUES (?2, "
      "CURRENT_TIMESTAMP, ?1) ON CONFLICT(root_path) DO UPDATE SET last_indexed_at = "
      "CURRENT_TIMESTAMP, photo_count = excluded.photo_count";
  (void)writer->exec_params(run == IndexRun::Sweep ? kSweep : kCommand, count, root);
}

}  // namespace

Json index_folder_result_json(const IndexFolderResult& r) {
  Json out = Json::object();
  out["root"] = r.root;
  out["scanned"] = r.scanned;
  out["indexed"] = r.indexed;
  out["skipped_unchanged"] = r.skipped_unchanged;
  out["failed"] = r.failed;
  out["done"] = true;
  return out;
}

// "/photos/a//" gives "/photos/a/", while "/" and an empty folder both give "/". The closing slash
// keeps "/photos/ab" out of the rows under "/photos/a".
std::string folder_prefix(const std::string& folder) {
  size_t end = folder.find_last_not_of('/');
  return (end == std::string::npos ? std::string() : folder.substr(0, end + 1)) + "/";
}

Result<IndexFolderResult> index_tree(db::DbPool& pool, const std::filesystem::path& exiftool,
                                     const std::string& root, const IndexTreeOptions& options) {
  IndexFolderResult result;
  result.root = root;
  const bool sweep = options.run == IndexRun::Sweep;
  const char* who = sweep ? "sweep_one_root" : "indexer";
  // Returns before record_root, so the root keeps the time and count of its last run; the caller
  // sees zero counts and no failure.
  if (sweep && !platform::file_info(root, true)) return result;

  auto entries = processing::scan_photo_files(root, options.recursive);
  result.scanned = static_cast<int64_t>(entries.size());
  auto times = QTRY(stored_times(pool, entries));

  // Points into `entries`, which must stay unchanged until the last group is written.
  std::vector<const PhotoFileEntry*> to_read;
  for (const auto& e : entries) {
    auto it = times.find(e.file_path);
    if (it != times.end() && it->second != 0 && it->second == e.modified_at.value_or(0))
      ++result.skipped_unchanged;
    else
      to_read.push_back(&e);
  }

  const std::vector<std::string> tags(store::kIndexTags.begin(), store::kIndexTags.end());
  for (size_t start = 0; start < to_read.size(); start += kExiftoolGroup) {
    // With 450 files to read the groups hold 200, 200 and 50.
    std::vector<const PhotoFileEntry*> group(
        to_read.begin() + static_cast<long>(start),
        to_read.begin() + static_cast<long>(std::min(to_read.size(), start + kExiftoolGroup)));
    std::vector<std::string> paths;
    for (const auto* e : group) paths.push_back(e->file_path);
    auto size = static_cast<int64_t>(group.size());
    auto read = exif::exiftool_read_json(exiftool, paths, tags, options.exiftool);
    if (!read) {
      LOG_WARN(kTarget, "{}: ExifTool chunk failed: {}", who, read.error().chain());
      // The whole group counts as failed, even if a single file caused it; its rows stay as they
      // were, so files that were new or changed are picked up again by the next run.
      result.failed += size;
      continue;
    }
    if (auto written = write_group(pool, group, *read); !written) {
      LOG_ERROR(kTarget, "{}: upsert chunk failed: {}", who, written.error().chain());
      result.failed += size;
      continue;
    }
    result.indexed += size;
  }

  record_root(pool, root, count_under(pool, root), options.run);
  return result;
}

Result<IndexFolderResult> sweep_one_root(db::DbPool& pool, const std::filesystem::path& exiftool,
                                         const std::string& root) {
  IndexTreeOptions options;
  options.run = IndexRun::Sweep;
  return index_tree(pool, exiftool, root, options);
}

}  // namespace quillmar::processing
