/*
 * Takes the page's JSON messages and answers them with ok or error envelopes. Bridge::handle reads
 * "op": an invoke goes on to the command handler, while the shell operations first need a grant
 * for this window label and are then carried out by the host or answered from the configuration. A
 * reply can come after handle has returned, as with the pickers, so callbacks keep their own copy
 * of it. The configuration and the host are held by reference and must outlive the bridge.
 */
#include "shell/bridge.h"

#include <regex>

#include "commands/dispatch.h"
#include "core/base64.h"
#include "core/log.h"

namespace quillmar::shell {

namespace {
constexpr std::string_view kTarget = "quillmar_desktop_lib::shell";

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// A field of the wrong type counts as absent. The pointer leads into `obj` and is good only while
// that object lives unchanged.
const std::string* string_field(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}
}  // namespace

Bridge::Bridge(AppHandle app, const app_config::AppConfig& config, BridgeHost& host,
               CommandHandler commands, std::string window_label)
    : app_(std::move(app)),
      config_(config),
      host_(host),
      commands_(std::move(commands)),
      window_label_(std::move(window_label)) {}

// The text is pasted in unquoted, so it must already be JSON: "null" gives
// {"ok":true,"value":null}.
std::string bridge_ok(std::string_view json_text) {
  return "{\"ok\":true,\"value\":" + std::string(json_text) + "}";
}

// Dumping the message as a JSON string escapes its quotes, and the replace handler substitutes
// invalid UTF-8 where dump would otherwise throw.
std::string bridge_error(std::string_view message) {
  return "{\"ok\":false,\"error\":" +
         Json(std::string(message)).dump(-1, ' ', false, Json::error_handler_t::replace) + "}";
}

void Bridge::handle(std::string_view message, BridgeReply reply) {
  auto parsed = parse_json(message);
  if (!parsed || !parsed->is_object()) {
    reply(bridge_error("malformed bridge message"));
    return;
  }
  const Json& msg = *parsed;
  const std::string* op = string_field(msg, "op");
  if (!op) {
    reply(bridge_error("malformed bridge message"));
    return;
  }
  if (*op == "invoke") {
    invoke(msg, std::move(reply));
    return;
  }
  if (!config_.allows(*op, window_label_)) {
    LOG_WARN(kTarget, "page asked for the shell operation {} which it is not granted", *op);
    reply(bridge_error(fmt::format("{} not allowed", *op)));
    return;
  }
  if (*op == "app.version") {
    reply(bridge_ok(Json(config_.version).dump()));
  } else if (*op == "dialog.open" || *op == "dialog.save") {
    auto it = msg.find("options");
    Json options = it != msg.end() && it->is_object() ? *it : Json::object();
    host_.pick(options, *op == "dialog.save", [reply](Result<Json> picked) {
      if (!picked)
        reply(bridge_error(picked.error().outermost()));
      else
        reply(bridge_ok(picked->dump(-1, ' ', false, Json::error_handler_t::replace)));
    });
  } else if (*op == "shell.open") {
    const std::string* url = string_field(msg, "url");
    if (!url || !shell_open_allowed(*url)) {
      reply(bridge_error(
          fmt::format("url not allowed to be opened: {}", url ? *url : std::string())));
      return;
    }
    auto opened = host_.open_with_system(*url);
    reply(opened ? bridge_ok("null") : bridge_error(opened.error().outermost()));
  } else if (*op == "process.exit") {
    auto it = msg.find("code");
    int code = it != msg.end() && it->is_number_integer() ? it->get<int>() : 0;
    // The reply goes first, since the exit may leave nothing running to deliver it.
    reply(bridge_ok("null"));
    host_.exit_process(code);
  } else {
    reply(bridge_error(fmt::format("{} not allowed", *op)));
  }
}

void Bridge::invoke(const Json& msg, BridgeReply reply) {
  const std::string* cmd = string_field(msg, "cmd");
  if (!cmd) {
    reply(bridge_error("malformed bridge message"));
    return;
  }
  commands::CommandCall call{*cmd, Json::object(), app_, {}};
  // When a message has both a "bytes" string and "args", the bytes win and "args" is not read.
  if (const std::string* bytes = string_field(msg, "bytes")) {
    auto raw = base64_decode(*bytes);
    if (!raw) {
      reply(bridge_error("malformed base64 byte body"));
      return;
    }
    call.args = std::string(raw->begin(), raw->end());
  } else if (auto it = msg.find("args"); it != msg.end() && !it->is_null()) {
    call.args = *it;
  }
  // The body is inserted as it stands in both cases, so a command's error must also arrive as JSON
  // text.
  call.reply = commands::ReplyHandle([reply](bool ok, const std::string& body) {
    reply(ok ? bridge_ok(body) : "{\"ok\":false,\"error\":" + body + "}");
  });
  std::string name = *cmd;
  // A handler that returns false must not have used call.reply, or the page would be answered
  // twice.
  if (!commands_(std::move(call))) reply(bridge_error(commands::command_not_found_text(name)));
}

bool is_external_link(std::string_view url) {
  for (std::string_view prefix : {"http://", "https://", "mailto:", "tel:"})
    if (url.size() > prefix.size() && starts_with(url, prefix)) return true;
  return false;
}

bool shell_open_allowed(std::string_view url) {
  // At least one word character and one more character must follow the scheme: "tel:12" passes,
  // "tel:1" and "tel:+12" do not.
  static const std::regex pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  return std::regex_search(url.begin(), url.end(), pattern);
}

// The payload becomes part of the script and must be valid JSON text; the && makes the call do
// nothing on a page without the bridge.
std::string event_script(std::string_view event, const std::string& payload_json) {
  return "window.__QUILLMAR__&&window.__QUILLMAR__.__emit(" + Json(std::string(event)).dump() +
         "," + payload_json + ");";
}

}  // namespace quillmar::shell
