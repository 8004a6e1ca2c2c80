#pragma once
// The roster import's answer written straight as JSON text.

#include <cstddef>
#include <string_view>

#include "commands/command.h"
#include "commands/roster/import_rows.h"

namespace quillmar::commands {

// The answer of build_roster_import as compact text, byte for byte the dump of that value,
// written without building it: a large file's value would cost some thirty times its text. A
// cell that is not valid UTF-8 fails with the text the dispatcher refuses that value with.
// Each row is asked for once, in order. `cell_bytes`, when known, is about how many bytes the
// cells hold together: room for the whole answer is set aside from it. 0 lets the text grow as
// it goes, into the memory of rows let go once written.
Result<RawJson> write_roster_import(std::string_view source_kind, size_t row_count,
                                    const ImportRowAt& row_at, size_t cell_bytes);

}  // namespace quillmar::commands
