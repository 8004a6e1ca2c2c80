/*
 * Shows one file in the desktop's file manager, blocking the command on the app's runtime until
 * the reveal call returns.
 */
#include "commands/browse/shell_reveal.h"

#include "commands/page_path.h"

namespace quillmar::commands {

Result<Json> shell_reveal(CommandContext& ctx, const platform::RevealTools& tools) {
  auto path = QTRY(ctx.arg<AbsolutePagePath>("path")).str();
  QTRY_VOID(
      ctx.app().runtime().block_on([&] { return platform::reveal_in_file_manager(path, tools); }));
  return Json(nullptr);
}

Result<Json> cmd_shell_reveal_in_finder(CommandContext& ctx) {
  // Looked up on the first call and reused for later ones.
  static const platform::RevealTools tools = platform::system_reveal_tools();
  return shell_reveal(ctx, tools);
}

}  // namespace quillmar::commands
