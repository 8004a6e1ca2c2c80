/*
 * Reports the ExifTool version by running the resolved program with -ver under the write timeout
 * and returning its trimmed output as a JSON string; failing to resolve, to run or to succeed each
 * gives its own error.
 */
#include "commands/processing/exiftool_version.h"

#include "exif/exiftool_path.h"
#include "exif/exiftool_run.h"
#include "exif/utf8_text.h"

namespace quillmar {

Result<Json> cmd_processing_exiftool_version(CommandContext& ctx) {
  auto exiftool = exif::resolve_exiftool_path(ctx.app());
  if (!exiftool) return fail(exiftool.error().outermost());
  auto run = exif::run_exiftool(
      *exiftool, {"-ver"}, {}, exif::ExiftoolRunOptions::with_timeout(exif::kExiftoolWriteTimeout));
  if (!run)
    return fail(std::move(run).error().context(fmt::format("running {}", exiftool->string())));
  if (!run->success()) return fail("exiftool -ver failed");
  return Json(std::string(exif::trim_unicode_whitespace(exif::lossy_utf8(run->stdout_text))));
}

}  // namespace quillmar
