#pragma once
// Adding photo files to a job: every direct or raw photo the job does not hold yet becomes a
// pending `job_photos` row with its fingerprint; files already held are counted and left.

#include <cstdint>
#include <string>
#include <vector>

#include "commands/command.h"
#include "db/pool.h"

namespace quillmar::commands {

struct ScanResult {
  std::string root;
  int64_t total_seen = 0;
  int64_t inserted = 0;
  int64_t already_present = 0;
  int64_t skipped_unsupported = 0;
  std::vector<std::string> hash_errors;
};

Json scan_result_json(const ScanResult& r);

// The regular files under `folder` (its own files only unless `recursive`).
Result<ScanResult> scan_folder_into_job(db::DbPool& pool, int64_t job_id, const std::string& folder,
                                        bool recursive);
// The given paths that are regular files, as passed; others are not counted.
Result<ScanResult> scan_paths_into_job(db::DbPool& pool, int64_t job_id,
                                       const std::vector<std::string>& paths);

Result<Json> cmd_browse_list_photos(CommandContext& ctx);
Result<Json> cmd_processing_scan_folder(CommandContext& ctx);
Result<Json> cmd_processing_scan_paths(CommandContext& ctx);

}  // namespace quillmar::commands
