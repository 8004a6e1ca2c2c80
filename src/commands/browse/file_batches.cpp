/*
 * Decodes the arguments of the file commands and passes the work to the processing functions,
 * whose results become JSON. Arguments are decoded before the batch starts, so a malformed one
 * ends the command first. Target names pass the path gate here, which means one refused name fails
 * the whole call.
 */
#include "commands/browse/file_batches.h"

#include "core/log.h"
#include "db/pool.h"
#include "exif/exiftool_path.h"
#include "processing/transfer/ingest.h"
#include "processing/transfer/rename.h"

namespace quillmar::commands {

using namespace quillmar::processing;

namespace {

constexpr const char* kLogTarget = "quillmar_desktop_lib::commands::processing";

}  // namespace

// Needs only the destination and the names, without the pool or the sources, so it can be asked
// ahead of an ingest.
Result<Json> cmd_files_ingest_check(CommandContext& ctx) {
  auto dest = QTRY(ctx.arg<AbsolutePagePath>("dest")).str();
  auto names = path_texts(QTRY(ctx.arg<std::vector<PagePath>>("targetNames")));
  Json out = Json::array();
  for (auto i : processing::taken_target_names(dest, names)) out.push_back(i);
  return out;
}

Result<Json> cmd_files_ingest(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  processing::IngestRequest req;
  // Each source goes through the gate in the ingest, its refusal that file's own failure.
  req.paths = QTRY(ctx.arg<std::vector<std::string>>("paths"));
  req.target_names = path_texts(QTRY(ctx.arg<std::vector<PagePath>>("targetNames")));
  req.dest = QTRY(ctx.arg<AbsolutePagePath>("dest")).str();
  req.mode = QTRY(ctx.arg<std::string>("mode"));
  const bool apply_xmp = QTRY(ctx.arg<bool>("applyXmp"));
  req.xmp_overwrite = QTRY(ctx.arg<bool>("xmpOverwrite"));
  // Tested before exiftool is looked for and before the ingest starts, so an unknown mode ends the
  // command early.
  if (!processing::parse_transfer_mode(req.mode)) return fail("invalid mode: " + req.mode);
  // Stays empty when XMP was not asked for and also when exiftool is not found. The second case is
  // only logged, and the ingest still runs.
  std::optional<std::filesystem::path> exiftool;
  if (apply_xmp) {
    auto found = exif::resolve_exiftool_path(ctx.app());
    if (found)
      exiftool = *found;
    else
      LOG_WARN(kLogTarget, "ingest: apply_xmp requested but exiftool missing: {}",
               found.error().chain());
  }
  auto result = QTRY(processing::ingest_files(*pool, req, exiftool));
  return processing::batch_result_json(result);
}

Result<Json> cmd_files_rename_batch(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  // Each source goes through the gate in the rename, its refusal that file's own failure.
  auto paths = QTRY(ctx.arg<std::vector<std::string>>("paths"));
  auto names = path_texts(QTRY(ctx.arg<std::vector<PagePath>>("targetNames")));
  auto result = QTRY(processing::rename_batch(*pool, paths, names));
  return processing::batch_result_json(result);
}

}  // namespace quillmar::commands
