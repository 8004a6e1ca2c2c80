#pragma once
// Page-path arguments: the path types of core/page_path.h, which every command reads its
// file-system paths through, and the blank test that some commands answer before the gate.

#include <string_view>

#include "commands/command.h"
#include "core/page_path.h"

namespace quillmar::commands {

// Whether the string argument `key` is blank by `blank`, for a command whose own "… path is
// empty" answer comes before the gate's refusal; it then reads the path through the gate.
// Only the answer leaves here, never the unchecked text.
Result<bool> blank_path_arg(CommandContext& ctx, std::string_view key,
                            bool (*blank)(std::string_view));

inline bool empty_path(std::string_view path) {
  return path.empty();
}

// An absolute path whose empty text the command answers in its own words before the gate
// would (a folder command's "not a directory: "): "" comes back as "", for the caller to refuse
// before any file call; any other text goes through the gate.
Result<std::string> absolute_or_empty_path_arg(CommandContext& ctx, std::string_view key);

}  // namespace quillmar::commands
