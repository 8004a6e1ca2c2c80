#pragma once
// Indexing a whole folder tree into the photo index: files whose row is current (same non-zero
// modification second) are skipped, the others are read through ExifTool in groups and each
// group is written in one transaction, so a failed group loses only its own rows.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "core/json_decode.h"
#include "db/pool.h"
#include "exif/exiftool_run.h"

namespace quillmar::processing {

struct IndexFolderResult {
  std::string root;
  int64_t scanned = 0;
  int64_t indexed = 0;
  int64_t skipped_unchanged = 0;
  int64_t failed = 0;
};
// {root, scanned, indexed, skipped_unchanged, failed, done: true}
Json index_folder_result_json(const IndexFolderResult& r);

inline constexpr size_t kStoredTimesChunk = 500;
inline constexpr size_t kExiftoolGroup = 200;

// The two ways a tree is indexed: the start-up sweep refreshes a known root and leaves a root
// it cannot read alone; the command indexes on demand and makes the folder a root.
enum class IndexRun { Sweep, Command };

struct IndexTreeOptions {
  IndexRun run = IndexRun::Command;
  bool recursive = true;
  exif::ExiftoolRunOptions exiftool;  // how the group reads run
};

// Fails only when the stored times cannot be read; then nothing has been written.
Result<IndexFolderResult> index_tree(db::DbPool& pool, const std::filesystem::path& exiftool,
                                     const std::string& root, const IndexTreeOptions& options);

Result<IndexFolderResult> sweep_one_root(db::DbPool& pool, const std::filesystem::path& exiftool,
                                         const std::string& root);

// Rows whose path lies under `folder` as exact text: `folder` less its trailing "/", then "/".
// The prefix is compared with substr, so "%" and "_" in folder names match only themselves.
std::string folder_prefix(const std::string& folder);

}  // namespace quillmar::processing
