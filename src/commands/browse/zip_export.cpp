/*
 * Packs the chosen files into a zip archive, taking saved crops along. The crops are loaded from
 * the database first, keyed by path, and then the archive is built in a blocking task that works
 * from that map.
 */
#include "commands/browse/zip_export.h"

#include <map>

#include "commands/page_path.h"
#include "core/blocking_task.h"
#include "core/log.h"
#include "db/pool.h"
#include "store/crops.h"
#include "zip_export/build_zip_archive.h"

namespace quillmar::commands {

namespace {

constexpr const char* kLogTarget = "quillmar_desktop_lib::zip_export";

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string::npos;
}

}  // namespace

Result<Json> cmd_zip_export_run(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  // Each path goes through the gate in the archive job, its refusal that file's own outcome.
  auto paths = QTRY(ctx.arg<std::vector<std::string>>("filePaths"));
  // Tested apart from the absolute-path argument below, so a blank output gets its own message,
  // and an empty selection is reported before either.
  const bool blank_output = QTRY(blank_path_arg(ctx, "outputPath", blank));
  auto embed = QTRY(ctx.arg<bool>("embedMetadata"));
  if (paths.empty()) return fail("no files selected");
  if (blank_output) return fail("output path is empty");
  auto output = QTRY(ctx.arg<AbsolutePagePath>("outputPath")).str();
  std::map<std::string, image::PhotoCrop> crops;
  for (const auto& path : paths) {
    if (crops.count(path)) continue;
    std::optional<image::PhotoCrop> crop;
    {
      // The inner scope gives the writer back after each lookup, so it is not held while the
      // archive is built.
      auto writer = pool->writer();
      crop = store::load_crops(*writer, path);
    }
    if (crop) crops.emplace(path, std::move(*crop));
  }
  auto result = run_blocking(ctx.app(), "zip task join: ", [&] {
    return zip_export::build_zip_archive(paths, output, embed, crops);
  });
  if (!result) {
    // The log gets the whole error chain, the page just the outermost message.
    LOG_WARN(kLogTarget, "zip export failed: {}", result.error().chain());
    return fail(result.error().outermost());
  }
  return zip_export::zip_export_result_json(*result);
}

}  // namespace quillmar::commands
