#pragma once
// The subject CSV round trip: export a selection of subjects, preview what an edited file
// would change, and apply it in one transaction.

#include "commands/command.h"

namespace quillmar::commands {

// The selection of subjects_export_csv: a subcategory, else a category, else the organization.
struct CsvExportFilter {
  int64_t organization_id = 0;
  std::optional<int64_t> category_id;
  std::optional<int64_t> subcategory_id;
  bool include_uncategorized = false;  // read and kept; the selection does not use it
};

}  // namespace quillmar::commands

namespace quillmar {
template <>
struct JsonDecoder<commands::CsvExportFilter> {
  static Result<commands::CsvExportFilter> decode(const Json& v);
};
}  // namespace quillmar

namespace quillmar::commands {

Result<Json> cmd_subjects_export_csv(CommandContext& ctx);
Result<RawJson> cmd_subjects_import_csv_preview(CommandContext& ctx);
Result<Json> cmd_subjects_import_csv_apply(CommandContext& ctx);

}  // namespace quillmar::commands
