/*
 * Stores the page's boolean in a shared atomic flag, so access to it needs no lock.
 */
#include "commands/system/shell_commands.h"

namespace quillmar::commands {

Result<Json> cmd_set_pairvane_active(CommandContext& ctx) {
  auto state = QTRY(ctx.state<PairvaneActive>("state"));
  bool active = QTRY(ctx.arg<bool>("active"));
  state->value.store(active);
  return nullptr;
}

}  // namespace quillmar::commands
