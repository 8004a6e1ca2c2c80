// The backend half of the page bridge: commands through the real dispatcher, the shell's own
// operations through a fake host, and the access table.

#include "shell/bridge.h"

#include <gtest/gtest.h>

#include "commands/dispatch.h"

using namespace quillmar;
using namespace quillmar::commands;
using namespace quillmar::shell;

namespace {

// Records what the bridge asks of its host and does none of it, so that no dialog opens and the
// test process keeps running.
struct FakeHost : BridgeHost {
  std::vector<std::pair<Json, bool>> picks;
  // Holds the callback of the latest pick only. A test calls it to play the user's choice, at a
  // moment of its own choosing.
  Picked pending;
  std::vector<std::string> opened;
  std::optional<int> exit_code;
  void pick(const Json& options, bool save, Picked done) override {
    picks.emplace_back(options, save);
    pending = std::move(done);
  }
  Status open_with_system(std::string_view url) override {
    opened.emplace_back(url);
    return {};
  }
  void exit_process(int code) override { exit_code = code; }
};

// `bridge` is declared last because it is built from `app`, `config` and `host`, and its lambda
// uses `seen` and `use_real_dispatcher`. Members are destroyed in reverse order, so it also goes
// first.
struct BridgeFixture {
  AppHandle app{AppPaths{}};
  app_config::AppConfig config = *app_config::build_app_config();
  FakeHost host;
  std::shared_ptr<PairvaneActive> flag = std::make_shared<PairvaneActive>();
  std::vector<commands::CommandCall> seen;  // calls the fake dispatcher kept
  bool use_real_dispatcher = true;
  Bridge bridge{app, config, host, [this](CommandCall call) {
                  if (use_real_dispatcher) return commands::dispatch_command(std::move(call));
                  // A kept call is left unanswered, so `send` returns an empty list for it until a
                  // test uses the reply handle.
                  seen.push_back(std::move(call));
                  return true;
                }};
  // The application shares this flag object, so a command run by the real dispatcher changes the
  // very value the tests read.
  BridgeFixture() { app.manage(flag); }

  // Sends one message; answers that arrive synchronously are returned.
  std::vector<std::string> send(const std::string& message) {
    // Shared with the callback, which may outlive this function when a reply handle is kept. An
    // answer that comes later is not in the returned copy.
    auto answers = std::make_shared<std::vector<std::string>>();
    bridge.handle(message,
                  [answers](const std::string& envelope) { answers->push_back(envelope); });
    return *answers;
  }
};

using Answers = std::vector<std::string>;

}  // namespace

TEST(Bridge, CommandsThroughTheDispatcher) {
  BridgeFixture f;
  EXPECT_EQ(f.send(R"({"op":"invoke","cmd":"set_pairvane_active","args":{"active":true}})"),
            Answers{R"({"ok":true,"value":null})"});
  EXPECT_TRUE(f.flag->value.load());
  // The required key is missing, so the command is refused before it can touch the flag, which
  // stays true from the call above.
  EXPECT_EQ(
      f.send(R"({"op":"invoke","cmd":"set_pairvane_active","args":{}})"),
      Answers{
          R"({"ok":false,"error":"invalid args `active` for command `set_pairvane_active`: command )"
          R"(set_pairvane_active missing required key active"})"});
  EXPECT_TRUE(f.flag->value.load());
  EXPECT_EQ(f.send(R"({"op":"invoke","cmd":"no_such_command","args":{}})"),
            Answers{R"({"ok":false,"error":"Command no_such_command not found"})"});
  // Arguments left out are an empty object.
  EXPECT_EQ(f.send(R"({"op":"invoke","cmd":"set_pairvane_active"})").at(0).substr(0, 11),
            R"({"ok":false)");
}

TEST(Bridge, ArgumentsAndByteBodiesReachTheCall) {
  BridgeFixture f;
  f.use_real_dispatcher = false;
  EXPECT_TRUE(f.send(R"({"op":"invoke","cmd":"a","args":{"jobId":7}})").empty());
  // "AAEC/w==" decodes to the four bytes 00 01 02 ff. A message with `bytes` reaches the command
  // as a string instead of JSON.
  EXPECT_TRUE(f.send(R"({"op":"invoke","cmd":"b","bytes":"AAEC/w=="})").empty());
  // Bad base64 is answered by the bridge itself and the call is not handed on, which is why `seen`
  // holds two entries afterwards.
  EXPECT_EQ(f.send(R"({"op":"invoke","cmd":"c","bytes":"not base64!"})"),
            Answers{R"({"ok":false,"error":"malformed base64 byte body"})"});
  ASSERT_EQ(f.seen.size(), 2u);
  EXPECT_EQ(std::get<Json>(f.seen[0].args), (Json{{"jobId", 7}}));
  // The length is given explicitly because the expected text starts with a NUL byte.
  EXPECT_EQ(std::get<std::string>(f.seen[1].args), std::string("\x00\x01\x02\xff", 4));

  // The answer may come later, from another thread; a second answer is dropped.
  auto answers = std::make_shared<Answers>();
  f.bridge.handle(R"({"op":"invoke","cmd":"later"})",
                  [answers](const std::string& e) { answers->push_back(e); });
  ASSERT_EQ(f.seen.size(), 3u);
  commands::ReplyHandle reply = f.seen[2].reply;
  // Joined at once, so the rejection has been delivered before `answers` is read and the two
  // threads never touch it together.
  std::thread([reply] { reply.reject("it \"failed\""); }).join();
  reply.resolve("1");
  EXPECT_EQ(*answers, Answers{R"({"ok":false,"error":"it \"failed\""})"});
}

TEST(Bridge, ShellOperationsAndTheAccessTable) {
  BridgeFixture f;
  EXPECT_EQ(f.send(R"({"op":"app.version"})"), Answers{R"({"ok":true,"value":"0.1.1"})"});

  // No answer yet: the page hears nothing until the host calls back with the user's choice.
  EXPECT_TRUE(
      f.send(R"({"op":"dialog.open","options":{"directory":true,"title":"Pick"}})").empty());
  ASSERT_EQ(f.host.picks.size(), 1u);
  EXPECT_EQ(f.host.picks[0].first, (Json{{"directory", true}, {"title", "Pick"}}));
  EXPECT_FALSE(f.host.picks[0].second);
  auto answers = std::make_shared<Answers>();
  // Sent without the `send` helper, because this answer arrives after `handle` has returned.
  f.bridge.handle(R"({"op":"dialog.save"})",
                  [answers](const std::string& e) { answers->push_back(e); });
  EXPECT_TRUE(f.host.picks.back().second);
  // The save dialog's pick replaced the callback of the open dialog before it, so this answers the
  // save only.
  f.host.pending(Json("/home/u/out.jpg"));
  EXPECT_EQ(*answers, Answers{R"({"ok":true,"value":"/home/u/out.jpg"})"});

  EXPECT_EQ(f.send(R"({"op":"shell.open","url":"https://example.org/help"})"),
            Answers{R"({"ok":true,"value":null})"});
  EXPECT_EQ(f.send(R"({"op":"shell.open","url":"file:///etc/passwd"})"),
            Answers{R"({"ok":false,"error":"url not allowed to be opened: file:///etc/passwd"})"});
  // The refused file URL must not have reached the host, not even to be turned down there.
  EXPECT_EQ(f.host.opened, std::vector<std::string>{"https://example.org/help"});

  EXPECT_EQ(f.send(R"({"op":"process.exit","code":3})"), Answers{R"({"ok":true,"value":null})"});
  EXPECT_EQ(f.host.exit_code, 3);

  // Nothing outside the granted list: no restart, no window changes, nothing unknown.
  for (const char* op : {"process.restart", "window.setTitle", "webview.create", "fs.readFile"})
    EXPECT_EQ(f.send(std::string(R"({"op":")") + op + "\"}"),
              Answers{R"({"ok":false,"error":")" + std::string(op) + R"( not allowed"})"})
        << op;
  // In turn: empty text, JSON that is no object, no `op`, an `op` that is no string, and an invoke
  // that names no command. Each still gets an answer, so the page is not left waiting.
  for (const char* bad : {"", "[]", "{\"cmd\":\"x\"}", "{\"op\":1}", "{\"op\":\"invoke\"}"})
    EXPECT_EQ(f.send(bad), Answers{R"({"ok":false,"error":"malformed bridge message"})"}) << bad;
}

TEST(Bridge, LinkRules) {
  struct Case {
    const char* url;
    bool external;  // a `_blank` link the system opens
    bool openable;  // what openUrl accepts
  } cases[] = {
      {"https://example.org", true, true},
      {"http://a.b/c", true, true},
      {"mailto:someone@example.org", true, true},
      {"tel:+15550100", true, false},
      {"tel:5550100", true, true},
      {"https://", false, false},
      {"http:/x", false, false},
      {"file:///etc/passwd", false, false},
      {"javascript:alert(1)", false, false},
      {"quillmar://localhost/", false, false},
      {"", false, false},
      {"HTTPS://EXAMPLE.ORG", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::is_external_link(c.url), c.external) << c.url;
    EXPECT_EQ(shell::shell_open_allowed(c.url), c.openable) << c.url;
  }
}

TEST(Bridge, EventScriptsAndThePageScript) {
  // The payload is already JSON and goes in as it stands; the event name is quoted and escaped.
  // The `&&` guard makes the script do nothing on a page where the bridge object does not exist.
  EXPECT_EQ(shell::event_script("menu-event", "\"view_library\""),
            R"(window.__QUILLMAR__&&window.__QUILLMAR__.__emit("menu-event","view_library");)");
  EXPECT_EQ(shell::event_script("x\"</script>", "null"),
            R"(window.__QUILLMAR__&&window.__QUILLMAR__.__emit("x\"</script>",null);)");
  std::string page = shell::bridge_script(*app_config::build_app_config());
  // The finished script may not contain a single "@", so one arriving through a configuration
  // value would fail here as well.
  EXPECT_EQ(page.find('@'), std::string::npos);
  EXPECT_NE(page.find("\"asset://localhost/\" + encodeURIComponent(path)"), std::string::npos);
  EXPECT_NE(page.find("identifier: \"com.quillmar.desktop\""), std::string::npos);
}
