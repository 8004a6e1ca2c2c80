/*
 * Reads a path argument in two passes, first as plain text to test for blankness, then as a
 * checked page path, so that callers can answer an empty path themselves.
 */
#include "commands/page_path.h"

#include <string>

namespace quillmar::commands {

Result<bool> blank_path_arg(CommandContext& ctx, std::string_view key,
                            bool (*blank)(std::string_view)) {
  return blank(QTRY(ctx.arg<std::string>(key)));
}

Result<std::string> absolute_or_empty_path_arg(CommandContext& ctx, std::string_view key) {
  if (QTRY(blank_path_arg(ctx, key, empty_path))) return std::string();
  return QTRY(ctx.arg<AbsolutePagePath>(key)).str();
}

}  // namespace quillmar::commands
