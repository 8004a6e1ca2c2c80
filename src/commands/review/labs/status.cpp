// labs_status: which experimental features are switched on (the second reference gallery).
#include "commands/review/labs/labs.h"
#include "db/pool.h"
#include "db/settings_store.h"

namespace quillmar::commands {

Result<Json> cmd_labs_status(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  bool enabled = false;
  {
    auto conn = pool->writer();
    enabled = db::settings::references_v2_enabled(*conn);
  }
  Json out = Json::object();
  out["references_v2"] = enabled;
  return out;
}

}  // namespace quillmar::commands
