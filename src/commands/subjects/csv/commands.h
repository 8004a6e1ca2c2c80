#pragma once
// The subject CSV round trip: export a selection of subjects, preview what an edited file
// would change, and apply it in one transaction.

#include "commands/command.h"

namespace quillmar {

// The selection of subjects_export_csv: a subcategory, else a category, else the organization.
struct CsvExportFilter {
  int64_t organization_id = 0;
  std::optional<int64_t> category_id;
  std::optional<int64_t> subcategory_id;
  bool include_uncategorized = false;  // read and kept; the selection does not use it
};

template <>
struct JsonDecoder<CsvExportFilter> {
  static Result<CsvExportFilter> decode(const Json& v);
};

Result<Json> cmd_subjects_export_csv(CommandContext& ctx);
Result<Json> cmd_subjects_import_csv_preview(CommandContext& ctx);
Result<Json> cmd_subjects_import_csv_apply(CommandContext& ctx);

}  // namespace quillmar
