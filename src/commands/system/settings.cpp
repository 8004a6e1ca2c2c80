/*
 * Answers the page's list, read and write requests for stored settings. Each command looks up the
 * pool, reads its arguments, makes one db::settings call on the writer connection and turns the
 * result into JSON. The first step that fails ends the command with its error.
 */
#include "commands/system/settings.h"

#include "db/pool.h"
#include "db/settings_store.h"

namespace quillmar::commands {

namespace {

// A setting without a value reaches the page as JSON null, distinct from an empty string.
Json optional_text(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

Result<Json> cmd_settings_list(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto rows = QTRY(db::settings::list(*pool->writer()));
  Json out = Json::array();
  for (const auto& row : rows) {
    Json item = Json::object();
    item["key"] = row.key;
    item["value"] = optional_text(row.value);
    out.push_back(std::move(item));
  }
  return out;
}

Result<Json> cmd_settings_get(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto key = QTRY(ctx.arg<std::string>("key"));
  auto value = QTRY(db::settings::get(*pool->writer(), key));
  return optional_text(value);
}

Result<Json> cmd_settings_set(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto key = QTRY(ctx.arg<std::string>("key"));
  auto value = QTRY(ctx.opt_arg<std::string>("value"));
  // The view points into `value`, which outlives the call.
  QTRY_VOID(db::settings::set(*pool->writer(), key,
                              value ? std::optional<std::string_view>(*value) : std::nullopt));
  return nullptr;
}

}  // namespace quillmar::commands
