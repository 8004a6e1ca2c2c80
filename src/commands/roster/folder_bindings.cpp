// The roster bindings of folders, and the roster in effect for a folder.
#include "commands/roster/commands.h"
#include "commands/roster/folder_path.h"
#include "db/pool.h"

namespace quillmar::commands {

namespace {

// The page's input for an upsert. The decoder below asks for all three fields, so the initial
// values here do not stand in for keys the page leaves out.
struct UpsertBindingInput {
  std::string folder_path;
  int64_t roster_id = 0;
  bool cascade = true;
};

// read_binding reads these columns by number, so the two must change together.
constexpr std::string_view kBindingColumns =
    "SELECT folder_path, roster_id, cascade, created_at, updated_at FROM folder_roster_bindings";

Json read_binding(db::Statement& st) {
  Json b = Json::object();
  b["folder_path"] = st.text(0);
  b["roster_id"] = st.int64(1);
  // The flag is stored as an integer, and a value other than 0 reads as true.
  b["cascade"] = st.int64(2) != 0;
  b["created_at"] = st.text(3);
  b["updated_at"] = st.text(4);
  return b;
}

// One primary-key probe under its own writer hold.
Result<std::optional<Json>> binding_of(db::DbPool& pool, std::string_view folder) {
  // The folder text is compared as given, with no tidying: a binding stored for "/a" is not found
  // by asking for "/a/".
  return pool.writer()->query_optional(std::string(kBindingColumns) + " WHERE folder_path = ?1",
                                       read_binding, folder);
}

}  // namespace
}  // namespace quillmar::commands

namespace quillmar {
// A specialization has to sit in the template's own namespace, hence the break in the commands
// namespace. It must also come before the first ctx.arg<UpsertBindingInput> call, which needs it.
template <>
struct JsonDecoder<commands::UpsertBindingInput> {
  static Result<commands::UpsertBindingInput> decode(const Json& v) {
    commands::UpsertBindingInput in;
    RecordReader r(v, "struct UpsertBindingInput", 3);
    QTRY_VOID(r.required("folder_path", in.folder_path));
    QTRY_VOID(r.required("roster_id", in.roster_id));
    QTRY_VOID(r.required("cascade", in.cascade));
    QTRY_VOID(r.finish());
    return in;
  }
};
}  // namespace quillmar

namespace quillmar::commands {

Result<Json> cmd_roster_binding_list(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto rows = QTRY(pool->writer()->query_all(std::string(kBindingColumns) + " ORDER BY folder_path",
                                             read_binding));
  return Json(std::move(rows));
}

// Parents are not consulted; a folder without its own binding answers null.
Result<Json> cmd_roster_binding_get(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto folder = QTRY(ctx.arg<std::string>("folderPath"));
  auto row = QTRY(binding_of(*pool, folder));
  return row ? std::move(*row) : Json(nullptr);
}

// A folder has at most one binding, so a second upsert changes the roster and the flag in place.
// created_at keeps its first value, because the conflict branch does not set it.
Result<Json> cmd_roster_binding_upsert(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto in = QTRY(ctx.arg<UpsertBindingInput>("input"));
  QTRY_VOID(pool->writer()->exec_params(
      "INSERT INTO folder_roster_bindings (folder_path, roster_id, cascade, updated_at) "
      "VALUES (?1, ?2, ?3, CURRENT_TIMESTAMP) ON CONFLICT(folder_path) DO UPDATE SET "
      "roster_id = excluded.roster_id, cascade = excluded.cascade, updated_at = CURRENT_TIMESTAMP",
      in.folder_path, in.roster_id, in.cascade));
  return nullptr;
}

Result<Json> cmd_roster_binding_delete(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto folder = QTRY(ctx.arg<std::string>("folderPath"));
  QTRY_VOID(pool->writer()->exec_params("DELETE FROM folder_roster_bindings WHERE folder_path = ?1",
                                        folder));
  return nullptr;
}

// With a cascading binding on "/a" only, asking for "/a/b" answers that roster with inherited_from
// "/a". Without any binding up the path, both fields are null.
Result<Json> cmd_roster_effective_for_folder(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto folder = QTRY(ctx.arg<std::string>("folderPath"));
  std::optional<Json> found;
  // Each probe overwrites `found`, and the walk stops at the first hit, so afterwards `found`
  // holds the row that belongs to `where`.
  auto where = QTRY(walk_up(folder, [&](std::string_view text) -> Result<bool> {
    found = QTRY(binding_of(*pool, text));
    return found.has_value();
  }));
  Json out = {{"roster_id", nullptr}, {"inherited_from", nullptr}};
  if (!where) return out;
  // walk_up answers a leading slice of `folder`, so equal length means the folder itself and a
  // shorter one means a parent.
  if (where->size() == folder.size()) {
    out["roster_id"] = (*found)["roster_id"];  // a folder's own binding applies, cascade or not
  } else {
    // The nearest bound parent ends the search even when it does not cascade. roster_id then stays
    // null while inherited_from still names that parent, and bindings further up are not
    // considered.
    if ((*found)["cascade"].get<bool>()) out["roster_id"] = (*found)["roster_id"];
    out["inherited_from"] = std::string(*where);
  }
  return out;
}

}  // namespace quillmar::commands
