/*
 * Moves a folder, or a list of files, to the desktop's trash. A folder is a single success or
 * error, while the file list always yields a report in which each path has its own outcome.
 * Sidecars follow their raw file only once that file has been moved, and they never change its
 * outcome.
 */
#include "commands/browse/trash.h"

#include <fmt/format.h>

#include "commands/page_path.h"
#include "core/log.h"
#include "core/photo_kind.h"
#include "exif/metadata_source.h"
#include "platform/catalog_fs.h"
#include "platform/trash.h"

namespace quillmar::commands {

namespace {

constexpr const char* kLogTarget = "quillmar_desktop_lib::commands::processing";

}  // namespace

Status trash_folder(const std::string& path) {
  // An empty path is answered in these words and never reaches a file call.
  if (path.empty() || !platform::is_folder(path))
    return fail(fmt::format("not a directory: {}", path));
  auto trashed = platform::move_to_trash(path);
  if (!trashed) return fail("trash failed: " + trashed.error().outermost());
  return {};
}

Json trash_files(const std::vector<std::string>& paths) {
  Json outcomes = Json::array();
  uint64_t succeeded = 0, failed = 0;
  for (const auto& path : paths) {
    Json outcome = Json::object();
    outcome["source_path"] = path;
    // A path cut short at a NUL byte or a relative one is that path's failure alone.
    Status trashed = check_page_path(path);
    // Runs only for a path that passed the check, so the branch below handles a refused path and a
    // failed move alike.
    if (trashed) trashed = platform::move_to_trash(path);
    if (!trashed) {
      outcome["ok"] = false;
      outcome["error"] = trashed.error().outermost();
      ++failed;
      outcomes.push_back(std::move(outcome));
      continue;
    }
    if (classify_photo_extension(path) == PhotoFileKind::Raw) {
      for (const auto& sidecar : exif::raw_sidecar_paths(path)) {
        // A raw file need not have either sidecar, so a missing one is passed over without a
        // warning.
        if (!platform::is_file_following_links(sidecar)) continue;
        auto gone = platform::move_to_trash(sidecar);
        // Only logged: the photo itself is already in the trash and still counts as succeeded.
        if (!gone)
          LOG_WARN(kLogTarget, "trash: sidecar {} failed: {}", sidecar, gone.error().outermost());
      }
    }
    outcome["ok"] = true;
    outcome["error"] = nullptr;
    ++succeeded;
    outcomes.push_back(std::move(outcome));
  }
  Json report = Json::object();
  // Equals succeeded plus failed; a path listed twice counts twice and gets two outcomes.
  report["total"] = static_cast<uint64_t>(paths.size());
  report["succeeded"] = succeeded;
  report["failed"] = failed;
  report["outcomes"] = std::move(outcomes);
  return report;
}

Result<Json> cmd_folder_trash(CommandContext& ctx) {
  // An empty path is let through so that trash_folder can answer it with its own "not a directory"
  // message.
  auto path = QTRY(absolute_or_empty_path_arg(ctx, "path"));
  QTRY_VOID(trash_folder(path));
  return nullptr;
}

Result<Json> cmd_files_move_to_trash(CommandContext& ctx) {
  auto paths = QTRY(ctx.arg<std::vector<std::string>>("paths"));
  return trash_files(paths);
}

}  // namespace quillmar::commands
