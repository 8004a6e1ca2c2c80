/*
 * Looks for ExifTool beside the program first and on PATH second, so a bundled copy wins over an
 * installed one.
 */
#include "exif/exiftool_path.h"

#include "platform/catalog_fs.h"
#include "platform/process.h"

namespace quillmar::exif {

Result<std::filesystem::path> resolve_exiftool_path_in(const std::filesystem::path& program_dir) {
  if (!program_dir.empty()) {
    auto bundled = program_dir / "binaries" / "exiftool";
    if (platform::path_answers(bundled)) return bundled;
  }
  if (auto on_path = platform::find_on_path("exiftool")) return *on_path;
  return fail(kExiftoolNotFound);
}

Result<std::filesystem::path> resolve_exiftool_path(const AppHandle& app) {
  auto dir = app.resource_dir();
  auto found = resolve_exiftool_path_in(dir ? *dir : std::filesystem::path());
  // Only when the search also failed does the unknown folder matter; a hit on PATH hides it.
  if (!found && !dir) return fail(std::move(dir).error().context("resolving resource dir"));
  return found;
}

}  // namespace quillmar::exif
