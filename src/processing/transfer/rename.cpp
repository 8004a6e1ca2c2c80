#include "processing/transfer/rename.h"

#include <fmt/format.h>

#include <cerrno>

#include "core/final_name.h"
#include "core/page_path.h"
#include "core/text.h"
#include "platform/folder_change.h"
#include "platform/no_overwrite.h"

namespace quillmar::processing {

namespace {

// The folder part of a path as text: "" when it has none.
std::string folder_of(const std::string& path) {
  std::filesystem::path p(path);
  if (!final_name(path)) return "";
  return p.parent_path().string();
}

}  // namespace

Result<BatchResult> rename_batch(db::DbPool& pool, const std::vector<std::string>& paths,
                                 const std::vector<std::string>& names) {
  if (paths.size() != names.size())
    return fail(fmt::format("rename_batch: sources ({}) and target_names ({}) length mismatch",
                            paths.size(), names.size()));
  BatchResult result;
  result.total = paths.size();
  if (!paths.empty()) result.destination_folder = utf8_lossy(folder_of(paths[0]));
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& source = paths[i];
    auto item = [&]() -> Status {
      // The file is renamed: a path cut short at a NUL byte, or a relative one ("./a.jpg"
      // would rename a file of the working folder), is refused. An empty one is refused below,
      // before any file call, as a path without a folder.
      if (!source.empty()) QTRY_VOID(check_page_path(source, PagePathRule::Absolute));
      auto target = QTRY(validate_target_name(names[i]));
      const std::string folder = folder_of(source);
      auto current = final_name(source);
      if (folder.empty() || !current) return fail("source has no parent directory");
      if (*current == names[i]) return {};
      const std::filesystem::path dir = std::filesystem::path(folder) / target.folder;
      const std::filesystem::path wanted = dir / target.file_name;
      // Only the letter case changes on a volume that ignores it: the "taken" name is the
      // file itself, so it is renamed in place.
      if (target.folder.empty() && platform::same_file(source, wanted)) {
        auto moved = platform::rename_same_entry(source, wanted);
        if (!moved) return fail(moved.error().text);
        (void)carry_over_rating(pool, TransferMode::Move, source, utf8_lossy(wanted.string()));
        return {};
      }
      auto attempt = [&](const std::filesystem::path& to) -> Result<bool> {
        auto moved = platform::rename_no_replace(source, to);
        if (moved) return true;
        if (moved.error().errnum == EEXIST) return false;
        return fail(moved.error().text);
      };
      Destination placed;
      Status done = place_at_free_name(dir, target.file_name, attempt, placed);
      if (placed.suffixed) ++result.renamed;
      QTRY_VOID(done);
      (void)carry_over_rating(pool, TransferMode::Move, source, utf8_lossy(placed.target.string()));
      return {};
    }();
    if (!item) {
      result.failed.push_back({source, item.error().outermost()});
      continue;
    }
    ++result.succeeded;
  }
  return result;
}

}  // namespace quillmar::processing
