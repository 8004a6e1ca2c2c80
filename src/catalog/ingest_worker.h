#pragma once
// The per-group work of a catalogue ingest, run by several worker threads over one shared
// work list: hash, asset, people and keywords, file instances, derivatives.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "catalog/photo_groups.h"
#include "catalog/preview_settings.h"
#include "core/app.h"
#include "db/pool.h"

namespace quillmar::catalog {

inline constexpr size_t kMaxErrorEntries = 200;
inline constexpr const char* kCatalogLogTarget = "quillmar_desktop_lib::commands::catalog";

// A list of error texts behind its own mutex, holding at most 200 entries.
class ErrorList {
 public:
  void push(std::string entry);
  std::vector<std::string> take();

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

struct IngestWorkerShared {
  IngestWorkerShared(AppHandle app_handle, db::DbPool& db_pool)
      : app(std::move(app_handle)), pool(db_pool) {}

  std::vector<PhotoGroup> groups;
  std::vector<char> unchanged;  // one flag per group
  std::vector<std::vector<std::string>> people;
  std::vector<std::vector<std::string>> keywords;
  int64_t volume_id = 0;
  std::filesystem::path mount_path;
  std::optional<std::filesystem::path> exiftool;
  PreviewSettings settings;

  std::atomic<uint64_t> next_index{0};
  std::atomic<uint64_t> done{0};
  std::atomic<uint64_t> skipped_unchanged{0};
  std::atomic<uint64_t> new_assets{0};
  std::atomic<uint64_t> existing_assets{0};
  std::atomic<uint64_t> instances_written{0};
  ErrorList group_errors;       // answered as hash_errors
  ErrorList derivative_errors;  // answered as derivative_errors

  AppHandle app;
  db::DbPool& pool;
};

// The body of one worker thread: takes groups until the list is exhausted or the cancel flag
// is set (read before each group), finishing the group in hand.
void catalog_ingest_worker(IngestWorkerShared& shared);

// Runs `count` worker threads over the shared state and joins them all. A thread that cannot
// be started leaves the work to the others (to the calling thread when none started).
void run_ingest_workers(IngestWorkerShared& shared, unsigned count);

}  // namespace quillmar::catalog
