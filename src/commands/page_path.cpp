#include "commands/page_path.h"

namespace quillmar::commands {

Result<std::string> page_path_arg(CommandContext& ctx, std::string_view key, PagePathRule rule) {
  auto path = QTRY(ctx.arg<std::string>(key));
  QTRY_VOID(check_page_path(path, rule));
  return path;
}

Result<std::optional<std::string>> opt_page_path_arg(CommandContext& ctx, std::string_view key,
                                                     PagePathRule rule) {
  auto path = QTRY(ctx.opt_arg<std::string>(key));
  if (path) QTRY_VOID(check_page_path(*path, rule));
  return path;
}

}  // namespace quillmar::commands
