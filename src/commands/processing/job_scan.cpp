/*
 * Registers photo files as rows of a job, and lists a folder's photos for browsing without a
 * database pool. Both scans feed paths through classify, which sorts them into counters, errors or
 * a pending list, and then hand that list to record. Fingerprinting is thus finished before the
 * writer is taken, so slow file reads do not hold up other database work. Command arguments are
 * read first, and a failed one ends the command before the disk is walked.
 */
#include "commands/processing/job_scan.h"

#include <fmt/format.h>

#include "commands/page_path.h"
#include "core/photo_kind.h"
#include "platform/catalog_fs.h"
#include "platform/file_walk.h"
#include "processing/job_photos.h"
#include "processing/photo_files.h"
#include "secrets/text_checks.h"

namespace quillmar::processing {

namespace {

struct Pending {
  std::string path;
  std::string fingerprint;
};

// Phase 1, no database: classify and fingerprint each candidate in order.
void classify(const std::string& path, ScanResult& result, std::vector<Pending>& pending) {
  // Counted before the checks, so after a successful scan total_seen equals skipped_unsupported
  // plus the hash_errors entries plus already_present plus inserted. Ten paths with two
  // unsupported, one unreadable and three known leave four inserted.
  ++result.total_seen;
  if (classify_photo_extension(path) == PhotoFileKind::Other) {
    ++result.skipped_unsupported;
    return;
  }
  // A path that is not valid UTF-8 could only be stored altered, naming no file.
  if (utf8_error(path)) {
    result.hash_errors.push_back(utf8_lossy(path));
    return;
  }
  auto fingerprint = job_photo_fingerprint(path);
  if (!fingerprint) {
    result.hash_errors.push_back(path);
    return;
  }
  pending.push_back({path, std::move(*fingerprint)});
}

// Phase 2: one hold of the writer, one look-up and at most one insert per file, each statement
// on its own (no transaction), so rows written before a failure stay.
Status record(db::DbPool& pool, int64_t job_id, const std::vector<Pending>& pending,
              ScanResult& result) {
  // With nothing to store, the writer is not taken.
  if (pending.empty()) return {};
  auto writer = pool.writer();
  for (const auto& p : pending) {
    // A row already there keeps its stored fingerprint, since the new one is dropped. A path
    // listed twice in one scan is inserted the first time and found the second, so it adds one to
    // inserted and one to already_present.
    auto found = QTRY(find_job_photo(*writer, job_id, p.path));
    if (found) {
      ++result.already_present;
      continue;
    }
    QTRY_VOID(insert_job_photo(*writer, job_id, p.path, p.fingerprint));
    ++result.inserted;
  }
  return {};
}

}  // namespace

Json scan_result_json(const ScanResult& r) {
  Json out = Json::object();
  out["root"] = r.root;
  out["total_seen"] = r.total_seen;
  out["inserted"] = r.inserted;
  out["already_present"] = r.already_present;
  out["skipped_unsupported"] = r.skipped_unsupported;
  out["hash_errors"] = r.hash_errors;
  return out;
}

Result<ScanResult> scan_folder_into_job(db::DbPool& pool, int64_t job_id, const std::string& folder,
                                        bool recursive) {
  ScanResult result;
  result.root = folder;
  std::vector<Pending> pending;
  platform::walk_regular_files(folder, recursive ? 0 : 1,
                               [&](const std::string& path) { classify(path, result, pending); });
  QTRY_VOID(record(pool, job_id, pending, result));
  return result;
}

Result<ScanResult> scan_paths_into_job(db::DbPool& pool, int64_t job_id,
                                       const std::vector<std::string>& paths) {
  ScanResult result;
  // The count is of the paths passed in, before the filtering below: five paths of which two are
  // dropped give "(selection of 5 files)" and a total_seen of 3.
  result.root = fmt::format("(selection of {} files)", paths.size());
  std::vector<Pending> pending;
  for (const auto& path : paths) {
    if (!check_page_path(path, PagePathRule::AnyForm)) continue;  // names no file as passed
    auto info = platform::file_info(path, true);
    // Folders, missing files and the like are dropped without a counter or an error entry, unlike
    // unsupported files, which classify counts.
    if (!info || info->kind != platform::FileKind::Regular) continue;
    classify(path, result, pending);
  }
  QTRY_VOID(record(pool, job_id, pending, result));
  return result;
}

Result<Json> cmd_browse_list_photos(CommandContext& ctx) {
  auto folder = QTRY(page_path_arg(ctx, "folder", PagePathRule::AnyForm));
  auto recursive = QTRY(ctx.arg<bool>("recursive"));
  Json out = Json::array();
  for (const auto& e : scan_photo_files(folder, recursive)) out.push_back(photo_file_entry_json(e));
  return out;
}

Result<Json> cmd_processing_scan_folder(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto job_id = QTRY(ctx.arg<int64_t>("jobId"));
  auto folder = QTRY(page_path_arg(ctx, "folder", PagePathRule::AnyForm));
  auto recursive = QTRY(ctx.arg<bool>("recursive"));
  return scan_result_json(QTRY(scan_folder_into_job(*pool, job_id, folder, recursive)));
}

Result<Json> cmd_processing_scan_paths(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto job_id = QTRY(ctx.arg<int64_t>("jobId"));
  auto paths = QTRY(ctx.arg<std::vector<std::string>>("paths"));
  return scan_result_json(QTRY(scan_paths_into_job(*pool, job_id, paths)));
}

}  // namespace quillmar::processing
