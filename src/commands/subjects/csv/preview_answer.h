#pragma once
// The preview's answer, written straight as its JSON text.

#include "commands/command.h"
#include "commands/subjects/csv/preview_check.h"

namespace quillmar::commands {

// {"valid_rows": [...], "errors": [...], "summary": {...}} as compact text, byte for byte the
// dump of that answer built as a value, written without building it: a large file's value
// would cost some thirty times its text. A text that is not valid UTF-8 fails with the refusal
// the dispatcher gives that value.
Result<RawJson> write_subject_csv_preview(const CsvPreview& preview);

}  // namespace quillmar::commands
