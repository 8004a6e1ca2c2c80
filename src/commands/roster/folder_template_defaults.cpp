// The default roster template of a folder, and the one in effect for it.
#include "commands/roster/commands.h"
#include "commands/roster/folder_path.h"
#include "db/pool.h"

namespace quillmar::commands {

namespace {

// read_default takes these columns by number, so a change to the order here must be made there as
// well. Callers append their own clause, starting with a space.
constexpr std::string_view kDefaultColumns =
    "SELECT folder_path, template_id, created_at, updated_at FROM folder_template_defaults";

Json read_default(db::Statement& st) {
  Json d = Json::object();
  d["folder_path"] = st.text(0);
  d["template_id"] = st.int64(1);
  d["created_at"] = st.text(2);
  d["updated_at"] = st.text(3);
  return d;
}

// Looks up one exact folder text under its own writer hold; the hold ends with the call. "/a" and
// "/a/" are different keys here.
Result<std::optional<Json>> default_of(db::DbPool& pool, std::string_view folder) {
  return pool.writer()->query_optional(std::string(kDefaultColumns) + " WHERE folder_path = ?1",
                                       read_default, folder);
}

}  // namespace

Result<Json> cmd_folder_template_default_list(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto rows = QTRY(pool->writer()->query_all(std::string(kDefaultColumns) + " ORDER BY folder_path",
                                             read_default));
  return Json(std::move(rows));
}

// Answers the whole row, or null when this very folder has none, even if a parent's default would
// apply.
Result<Json> cmd_folder_template_default_get(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto folder = QTRY(ctx.arg<std::string>("folderPath"));
  auto row = QTRY(default_of(*pool, folder));
  return row ? std::move(*row) : Json(nullptr);
}

// The conflict branch turns a second call for the same folder into an update, so there is one
// default per folder. It sets the template and updated_at and leaves created_at alone.
Result<Json> cmd_folder_template_default_upsert(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto folder = QTRY(ctx.arg<std::string>("folderPath"));
  auto template_id = QTRY(ctx.arg<int64_t>("templateId"));
  QTRY_VOID(pool->writer()->exec_params(
      "INSERT INTO folder_template_defaults (folder_path, template_id, updated_at) "
      "VALUES (?1, ?2, CURRENT_TIMESTAMP) ON CONFLICT(folder_path) DO UPDATE SET "
      "template_id = excluded.template_id, updated_at = CURRENT_TIMESTAMP",
      folder, template_id));
  return nullptr;
}

// Removing a folder's own default lets the nearest parent's default take effect again. A folder
// without one is left as it is and answers null.
Result<Json> cmd_folder_template_default_delete(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto folder = QTRY(ctx.arg<std::string>("folderPath"));
  QTRY_VOID(pool->writer()->exec_params(
      "DELETE FROM folder_template_defaults WHERE folder_path = ?1", folder));
  return nullptr;
}

// The folder's own default wins, then the nearest parent's: with defaults on "/a" and "/a/b",
// asking for "/a/b/c" gives the template of "/a/b". Only the template id is answered, not the
// folder it came from.
Result<Json> cmd_folder_template_default_effective(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto folder = QTRY(ctx.arg<std::string>("folderPath"));
  std::optional<Json> found;
  // Each probe replaces `found`, and the walk ends at the first hit, so the last value kept is the
  // matching row.
  auto where = QTRY(walk_up(folder, [&](std::string_view text) -> Result<bool> {
    found = QTRY(default_of(*pool, text));
    return found.has_value();
  }));
  // `found` may be read only when `where` is set; otherwise it is empty.
  return where ? (*found)["template_id"] : Json(nullptr);
}

}  // namespace quillmar::commands
