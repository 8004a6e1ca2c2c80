/*
 * Runs one indexing pass over a folder, with or without its subfolders, and answers the result of
 * index_tree as JSON.
 */
#include "commands/metadata/folder_index.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "core/log.h"
#include "db/pool.h"
#include "db/transaction.h"
#include "exif/exiftool_path.h"
#include "exif/exiftool_read.h"
#include "platform/catalog_fs.h"
#include "processing/folder_index.h"
#include "processing/photo_files.h"

namespace quillmar::commands {

Result<Json> cmd_index_folder(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto root = QTRY(ctx.arg<PagePath>("root")).str();
  auto recursive = QTRY(ctx.arg<bool>("recursive"));
  // Resolved before the run starts, so without a usable ExifTool the command fails with nothing
  // indexed.
  auto exiftool = QTRY(exif::resolve_exiftool_path(ctx.app()));
  processing::IndexTreeOptions options;
  options.recursive = recursive;
  auto result = processing::index_tree(*pool, exiftool, root, options);
  // Only the outermost error text is answered; the causes beneath it are dropped.
  if (!result) return fail(result.error().outermost());
  return processing::index_folder_result_json(*result);
}

}  // namespace quillmar::commands
