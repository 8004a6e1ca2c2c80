#pragma once
// The catalogue's folder tree, derived from the instances' relative paths alone:
// catalog_folders (every volume's top level) and catalog_subfolders (one folder's children).
// The commands answer from the pool's catalogue answers while the files stand unchanged; the
// functions below always read afresh.

#include <cstdint>
#include <string>

#include "commands/catalog/list.h"
#include "commands/command.h"
#include "db/sqlite.h"

namespace quillmar::commands {

Result<Json> catalog_folders(db::Connection& conn,
                             catalog::QueryForm form = catalog::QueryForm::Indexed);
Result<Json> catalog_subfolders(db::Connection& conn, int64_t volume_id, const std::string& parent,
                                catalog::QueryForm form = catalog::QueryForm::Indexed);

// Number of Unicode characters in UTF-8 text, counted the way SQLite's substr() counts them.
int64_t utf8_char_count(std::string_view text);

Result<Json> cmd_catalog_folders(CommandContext& ctx);
Result<Json> cmd_catalog_subfolders(CommandContext& ctx);

}  // namespace quillmar::commands
