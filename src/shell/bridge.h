#pragma once
// The backend half of the page bridge. The page posts one JSON message per call and gets one
// envelope back: {"ok":true,"value":…} or {"ok":false,"error":"text"}.
//
// Page-side contract (window.__QUILLMAR__, installed before any page script runs):
//   invoke(command, args = {})      -> Promise of the command's JSON result; rejects with the
//                                      command's error text. A Uint8Array/ArrayBuffer as `args`
//                                      is sent as a byte body.
//   listen(event, handler)          -> Promise of an unlisten function; handler({event, id,
//   payload}) assetUrl(absolutePath)          -> "asset://localhost/<encodeURIComponent(path)>" for
//   <img>/fetch dialog.open({directory, multiple, title, defaultPath, filters:[{name,
//   extensions}]})
//                                   -> Promise of a path, a list of paths (multiple) or null
//   dialog.save({title, defaultPath, filters}) -> Promise of a path or null
//   openUrl(url)                    -> opens a http(s)/mailto/tel link with the system
//   exit(code = 0)                  -> ends the program through the event loop
//   app.version()                   -> Promise of the application version; app.name, app.identifier
// Messages: {"op":"invoke","cmd":…,"args":{…}} | {"op":"invoke","cmd":…,"bytes":"<base64>"}
//         | {"op":"dialog.open"|"dialog.save","options":{…}} | {"op":"shell.open","url":…}
//         | {"op":"process.exit","code":n} | {"op":"app.version"}

#include <functional>
#include <string>
#include <string_view>

#include "commands/command.h"
#include "core/app_config.h"

namespace quillmar::shell {

// The shell services behind the bridge's own operations (the GTK shell, or a test fake).
class BridgeHost {
 public:
  virtual ~BridgeHost() = default;
  using Picked = std::function<void(Result<Json>)>;
  // Shows the open or save picker; `done` gets a path, a list of paths or null (cancelled).
  virtual void pick(const Json& options, bool save, Picked done) = 0;
  virtual Status open_with_system(std::string_view url) = 0;
  virtual void exit_process(int code) = 0;
};

// Receives the envelope text; may be called on any thread, exactly once per message.
using BridgeReply = std::function<void(const std::string& envelope)>;
// Hands a command call to the dispatcher; false when the name is unknown.
using CommandHandler = std::function<bool(commands::CommandCall)>;

class Bridge {
 public:
  Bridge(AppHandle app, const app_config::AppConfig& config, BridgeHost& host,
         CommandHandler commands, std::string window_label = "main");

  void handle(std::string_view message, BridgeReply reply);

 private:
  void invoke(const Json& message, BridgeReply reply);

  AppHandle app_;
  const app_config::AppConfig& config_;
  BridgeHost& host_;
  CommandHandler commands_;
  std::string window_label_;
};

std::string bridge_ok(std::string_view json_text);
std::string bridge_error(std::string_view message);

// A `_blank` link the system opens: a non-empty http://, https://, mailto: or tel: address.
bool is_external_link(std::string_view url);
// What the page may hand to the system through openUrl.
bool shell_open_allowed(std::string_view url);

// The script that delivers one event to the page's listeners.
std::string event_script(std::string_view event, const std::string& payload_json);
// The page-side bridge, injected at document start.
std::string bridge_script(const app_config::AppConfig& config);

}  // namespace quillmar::shell
