// The page-side half of the bridge, installed into every page before its own scripts.
#include "shell/bridge.h"

namespace quillmar::shell {

namespace {
// Installed at document start in the page's main world, before the page's own scripts.
constexpr std::string_view kBridgeScript = R"JS((() => {
  if (window.__QUILLMAR__) return;
  const handler = window.webkit.messageHandlers.quillmar;
  const post = (message) =>
    handler.postMessage(JSON.stringify(message)).then((text) => {
      const answer = JSON.parse(text);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  const toBase64 = (bytes) => {
    let s = "";
    for (let i = 0; i < bytes.length; i += 0x8000)
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  };
  const listeners = new Map();
  let nextId = 1;
  const api = {
    invoke(cmd, args) {
      if (args instanceof ArrayBuffer) args = new Uint8Array(args);
      if (ArrayBuffer.isView(args))
        return post({ op: "invoke", cmd, bytes: toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength)) });
      return post({ op: "invoke", cmd, args: args === undefined ? {} : args });
    },
    listen(event, handler) {
      const id = nextId++;
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Map()));
      set.set(id, handler);
      return Promise.resolve(() => { set.delete(id); });
    },
    assetUrl(path) {
      return "@ASSET_ORIGIN@/" + encodeURIComponent(path);
    },
    dialog: Object.freeze({
      open: (options) => post({ op: "dialog.open", options: options || {} }),
      save: (options) => post({ op: "dialog.save", options: options || {} }),
    }),
    openUrl: (url) => post({ op: "shell.open", url: String(url) }),
    exit: (code) => post({ op: "process.exit", code: (code | 0) }),
    app: Object.freeze({
      version: () => post({ op: "app.version" }),
      name: @NAME@,
      identifier: @IDENTIFIER@,
    }),
    __emit(event, payload) {
      const set = listeners.get(event);
      if (!set) return;
      for (const [id, fn] of [...set]) {
        try { fn({ event, id, payload }); } catch (e) { console.error(e); }
      }
    },
  };
  Object.defineProperty(window, "__QUILLMAR__", { value: Object.freeze(api), writable: false, configurable: false });
})();
)JS";

// Replaces each occurrence in place, from left to right. `from` must not be empty: find would then
// match at every position and the loop would not end.
void replace_all(std::string& s, std::string_view from, const std::string& to) {
  // The search resumes behind the inserted text, so `to` may contain `from`: replacing "a" with
  // "aa" in "aba" gives "aabaa" and stops.
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
}
}  // namespace

// Fills the placeholders of the template, whose result is JavaScript source. How a value is
// written depends on its place there: the origin lands inside an existing string literal, while
// the name and identifier must bring their own quotes.
std::string bridge_script(const app_config::AppConfig& config) {
  std::string s(kBridgeScript);
  // Inserted without escaping, so the origin must hold no quote or backslash. asset_url_for starts
  // from the same constant, which keeps both sides' URLs alike.
  replace_all(s, "@ASSET_ORIGIN@", std::string(app_config::kAssetOrigin));
  // dump() adds the quotes and escapes, so a name like A"B becomes "A\"B". A bare name would break
  // the syntax of the whole script and leave the page without a bridge.
  replace_all(s, "@NAME@", Json(config.product_name).dump());
  // Each pass also scans the values filled in before it, so a placeholder's name must not occur in
  // them.
  replace_all(s, "@IDENTIFIER@", Json(config.identifier).dump());
  return s;
}

}  // namespace quillmar::shell
