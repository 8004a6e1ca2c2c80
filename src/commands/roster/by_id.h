#pragma once
// The commands that are one statement on the row named by the page's `id`.

#include "commands/command.h"
#include "db/pool.h"

namespace quillmar::commands {

// Runs `sql` with ?1 = the argument `id` on the writer and answers null.
inline Result<Json> run_by_id(CommandContext& ctx, std::string_view sql) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto id = QTRY(ctx.arg<int64_t>("id"));
  QTRY_VOID(pool->writer()->exec_params(sql, id));
  return nullptr;
}

}  // namespace quillmar::commands
