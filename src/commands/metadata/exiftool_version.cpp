#include "commands/metadata/exiftool_version.h"

#include "core/text.h"
#include "exif/exiftool_path.h"
#include "exif/exiftool_run.h"

namespace quillmar::commands {

namespace {
// The version is asked of a process of its own, as the not-found and start rules expect.
exif::ExiftoolRunOptions version_options() {
  auto options = exif::ExiftoolRunOptions::with_timeout(exif::kExiftoolWriteTimeout);
  options.one_off = true;
  return options;
}
}  // namespace

Result<Json> cmd_processing_exiftool_version(CommandContext& ctx) {
  auto exiftool = exif::resolve_exiftool_path(ctx.app());
  if (!exiftool) return fail(exiftool.error().outermost());
  auto run = exif::run_exiftool(*exiftool, {"-ver"}, {}, version_options());
  if (!run)
    return fail(std::move(run).error().context(fmt::format("running {}", exiftool->string())));
  if (!run->success()) return fail("exiftool -ver failed");
  return Json(std::string(trim_white_space(utf8_lossy(run->stdout_text))));
}

}  // namespace quillmar::commands
