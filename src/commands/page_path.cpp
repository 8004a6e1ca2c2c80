#include "commands/page_path.h"

#include <string>

namespace quillmar::commands {

Result<bool> blank_path_arg(CommandContext& ctx, std::string_view key,
                            bool (*blank)(std::string_view)) {
  return blank(QTRY(ctx.arg<std::string>(key)));
}

}  // namespace quillmar::commands
