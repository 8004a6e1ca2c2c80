#include "commands/browse/job_scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "commands/page_path.h"
#include "core/photo_kind.h"
#include "core/text.h"
#include "platform/catalog_fs.h"
#include "platform/file_walk.h"
#include "processing/job_photos.h"
#include "processing/photo_files.h"

namespace quillmar::commands {

using namespace quillmar::processing;

namespace {

constexpr size_t kInListLimit = 500;

// A photo candidate as phase 1 leaves it. `fingerprint` is empty for a path the job already
// held when the scan looked, since the row keeps its own.
struct Pending {
  std::string path;
  std::string fingerprint;
  bool hash_failed = false;
};

// Phase 1, walk order: count and classify each candidate; photos go on the pending list.
void classify(const std::string& path, ScanResult& result, std::vector<Pending>& pending) {
  ++result.total_seen;
  if (classify_photo_extension(path) == PhotoFileKind::Other) {
    ++result.skipped_unsupported;
    return;
  }
  // A path that is not valid UTF-8 could only be stored altered, naming no file.
  if (utf8_error(path)) {
    pending.push_back({utf8_lossy(path), {}, true});
    return;
  }
  pending.push_back({path, {}, false});
}

// The pending paths that the job holds now, read on a reader so writers do not wait.
Result<std::unordered_set<std::string>> held_paths(db::DbPool& pool, int64_t job_id,
                                                   const std::vector<Pending>& pending) {
  std::unordered_set<std::string> held;
  std::vector<const std::string*> asked;
  for (const auto& p : pending)
    if (!p.hash_failed) asked.push_back(&p.path);
  auto reader = pool.reader();
  for (size_t start = 0; start < asked.size(); start += kInListLimit) {
    const size_t n = std::min(kInListLimit, asked.size() - start);
    std::string sql = "SELECT file_path FROM job_photos WHERE job_id = ?1 AND file_path IN (";
    for (size_t i = 0; i < n; ++i) sql += i ? ",?" : "?";
    sql += ")";
    auto st = QTRY(reader->prepare(sql));
    st.bind(1, job_id);
    for (size_t i = 0; i < n; ++i) st.bind(static_cast<int>(i + 2), *asked[start + i]);
    while (QTRY(st.step())) held.insert(st.text(0));
  }
  return held;
}

// Still phase 1: fingerprint what the job does not hold. A held file is only checked to be
// readable as far as a fingerprint would read it, so it counts as present exactly when its
// fingerprint would not have failed.
Status fingerprint(db::DbPool& pool, int64_t job_id, std::vector<Pending>& pending) {
  const auto held = QTRY(held_paths(pool, job_id, pending));
  for (auto& p : pending) {
    if (p.hash_failed) continue;
    if (held.count(p.path)) {
      p.hash_failed = !processing::check_fingerprint_readable(p.path);
      continue;
    }
    auto print = processing::job_photo_fingerprint(p.path);
    if (print)
      p.fingerprint = std::move(*print);
    else
      p.hash_failed = true;
  }
  return {};
}

// Phase 2: one hold of the writer, one look-up and at most one insert per file, each statement
// on its own (no transaction), so rows written before a failure stay. A row gone since the
// first look is fingerprinted here, under the hold.
Status record(db::DbPool& pool, int64_t job_id, std::vector<Pending>& pending, ScanResult& result) {
  bool any = false;
  for (const auto& p : pending) any = any || !p.hash_failed;
  if (!any) return {};
  auto writer = pool.writer();
  for (auto& p : pending) {
    if (p.hash_failed) continue;
    auto found = QTRY(processing::find_job_photo(*writer, job_id, p.path));
    if (found) {
      ++result.already_present;
      continue;
    }
    if (p.fingerprint.empty()) {
      auto print = processing::job_photo_fingerprint(p.path);
      if (!print) {
        p.hash_failed = true;
        continue;
      }
      p.fingerprint = std::move(*print);
    }
    QTRY_VOID(processing::insert_job_photo(*writer, job_id, p.path, p.fingerprint));
    ++result.inserted;
  }
  return {};
}

// Fingerprint, record, then list the failed paths in the order they were met.
Status finish_scan(db::DbPool& pool, int64_t job_id, std::vector<Pending>& pending,
                   ScanResult& result) {
  QTRY_VOID(fingerprint(pool, job_id, pending));
  QTRY_VOID(record(pool, job_id, pending, result));
  for (const auto& p : pending)
    if (p.hash_failed) result.hash_errors.push_back(p.path);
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
  QTRY_VOID(finish_scan(pool, job_id, pending, result));
  return result;
}

Result<ScanResult> scan_paths_into_job(db::DbPool& pool, int64_t job_id,
                                       const std::vector<std::string>& paths) {
  ScanResult result;
  result.root = fmt::format("(selection of {} files)", paths.size());
  std::vector<Pending> pending;
  for (const auto& path : paths) {
    if (!check_page_path(path, PagePathRule::AnyForm)) continue;  // names no file as passed
    auto info = platform::file_info(path, true);
    if (!info || info->kind != platform::FileKind::Regular) continue;
    classify(path, result, pending);
  }
  QTRY_VOID(finish_scan(pool, job_id, pending, result));
  return result;
}

Result<Json> cmd_browse_list_photos(CommandContext& ctx) {
  auto folder = QTRY(ctx.arg<PagePath>("folder")).str();
  auto recursive = QTRY(ctx.arg<bool>("recursive"));
  Json out = Json::array();
  for (const auto& e : processing::scan_photo_files(folder, recursive))
    out.push_back(processing::photo_file_entry_json(e));
  return out;
}

Result<Json> cmd_processing_scan_folder(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto job_id = QTRY(ctx.arg<int64_t>("jobId"));
  auto folder = QTRY(ctx.arg<PagePath>("folder")).str();
  auto recursive = QTRY(ctx.arg<bool>("recursive"));
  return scan_result_json(QTRY(scan_folder_into_job(*pool, job_id, folder, recursive)));
}

Result<Json> cmd_processing_scan_paths(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto job_id = QTRY(ctx.arg<int64_t>("jobId"));
  auto paths = QTRY(ctx.arg<std::vector<std::string>>("paths"));
  return scan_result_json(QTRY(scan_paths_into_job(*pool, job_id, paths)));
}

}  // namespace quillmar::commands
