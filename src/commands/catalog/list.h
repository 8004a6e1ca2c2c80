#pragma once
// catalog_list: one page of catalogue assets matching a filter, newest capture first.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/model.h"
#include "commands/command.h"
#include "db/sqlite.h"

namespace quillmar::commands {

struct CatalogFilter {
  std::optional<std::string> text;
  std::optional<int64_t> volume_id;
  std::optional<int64_t> folder_volume_id;
  std::optional<std::string> folder;
  int64_t limit = 0;
  int64_t offset = 0;
};

// The page of rows as the page sees them (a JSON array), read on a connection the caller
// holds, in the statement form `form` (catalog/model.h).
Result<Json> catalog_list_rows(db::Connection& conn, const CatalogFilter& filter,
                               catalog::QueryForm form = catalog::QueryForm::Indexed);

Result<Json> cmd_catalog_list(CommandContext& ctx);

}  // namespace quillmar::commands

namespace quillmar {
template <>
struct JsonDecoder<commands::CatalogFilter> {
  static Result<commands::CatalogFilter> decode(const Json& v);
};
}  // namespace quillmar
