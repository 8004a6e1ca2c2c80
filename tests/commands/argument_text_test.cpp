// Arguments whose strings the answer writer would refuse never reach a command, so nothing is
// stored or made that could not be answered; text that is already stored that way (an older
// build, a crafted file) is answered with U+FFFD instead of failing every later list.

#include <gtest/gtest.h>

#include <future>

#include "commands/dispatch.h"
#include "support/command_fixture.h"
#include "support/temp_dir.h"

namespace quillmar::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string R = "\xEF\xBF\xBD";

struct Answer {
  bool read;  // false: the arguments' text was refused before any command ran
  bool ok;
  std::string body;  // the answer's JSON text, or the reader's error
};

class ArgumentText : public testing::CommandFixture {
 protected:
  // One call as the page bridge and the harness make it: the arguments' text is read, then
  // the call goes through the real dispatcher.
  Answer invoke(const std::string& name, const std::string& args_text) {
    auto args = parse_json(args_text);
    if (!args) return {false, false, args.error().outermost()};
    return dispatch(name, std::move(*args));
  }
  Answer dispatch(const std::string& name, Json args) {
    auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto future = promise->get_future();
    CommandCall call{name, std::move(args), app(),
                     ReplyHandle([promise](bool ok, const std::string& body) {
                       promise->set_value({ok, body});
                     })};
    EXPECT_TRUE(dispatch_command(std::move(call))) << name;
    if (future.wait_for(60s) != std::future_status::ready) return {true, false, "no answer"};
    auto [ok, body] = future.get();
    return {true, ok, body};
  }
};

TEST_F(ArgumentText, RefusedTextStoresNothingAndTheListsStayReadable) {
  struct Case {
    const char* what;
    std::string command, args, error;
  } cases[] = {
      {"overlong value", "settings_set", "{\"key\":\"k\",\"value\":\"\xC0\xAF\"}",
       "invalid unicode code point at line 1 column 21"},
      {"surrogate in the key", "settings_set", "{\"key\":\"a\xED\xA0\x80\",\"value\":\"v\"}",
       "invalid unicode code point at line 1 column 10"},
      {"escaped lone surrogate", "settings_set", R"({"key":"k","value":"\ud800"})",
       "unexpected end of hex escape at line 1 column 26"},
      {"lead byte F5 in a name", "organizations_create",
       "{\"payload\":{\"name\":\"\xF5\x80\x80\x80\"}}",
       "invalid unicode code point at line 1 column 21"},
      {"past U+10FFFF in notes", "organizations_create",
       "{\"payload\":{\"name\":\"Lakeside\",\n\"notes\":\"x\xF4\x90\x80\x80\"}}",
       "invalid unicode code point at line 2 column 11"},
  };
  const Answer seeded = invoke("settings_list", "{}");
  ASSERT_TRUE(seeded.ok) << seeded.body;
  for (const auto& c : cases) {
    auto a = invoke(c.command, c.args);
    EXPECT_FALSE(a.read) << c.what;
    EXPECT_EQ(a.body, c.error) << c.what;
  }
  EXPECT_EQ(count("SELECT count(*) FROM settings WHERE key IN ('k', 'a' || x'eda080')"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM organizations"), 0);
  auto settings = invoke("settings_list", "{}");
  EXPECT_TRUE(settings.ok);
  EXPECT_EQ(settings.body, seeded.body);
  auto orgs = invoke("organizations_list", "{}");
  EXPECT_TRUE(orgs.ok);
  EXPECT_EQ(orgs.body, "[]");

  // The same calls with the text written well are taken and listed.
  ASSERT_TRUE(invoke("settings_set", "{\"key\":\"k\",\"value\":\"\xC2\xAF\"}").ok);
  EXPECT_NE(invoke("settings_list", "{}").body.find("{\"key\":\"k\",\"value\":\"\xC2\xAF\"}"),
            std::string::npos);
  ASSERT_TRUE(invoke("organizations_create", "{\"payload\":{\"name\":\"\xF4\x8F\xBF\xBF\"}}").ok);
  auto listed = parse_json(invoke("organizations_list", "{}").body);
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)[0]["name"], "\xF4\x8F\xBF\xBF");
}

TEST_F(ArgumentText, FolderCreateWithRefusedTextMakesNoFolder) {
  testing::TempDir parent;
  const std::string p = parent.path().string();
  for (const std::string& name : {std::string("a\xC0\xAF"
                                              "b"),
                                  std::string("\xED\xBF\xBF"), std::string("cut\xE2\x82")}) {
    auto a = invoke("folder_create",
                    "{\"parentPath\":" + Json(p).dump() + ",\"name\":\"" + name + "\"}");
    EXPECT_FALSE(a.read) << a.body;
    EXPECT_TRUE(a.body.starts_with("invalid unicode code point at line 1 column ")) << a.body;
  }
  EXPECT_TRUE(fs::is_empty(parent.path()));
  // Made and answered under one name when it is written well.
  auto a =
      invoke("folder_create", "{\"parentPath\":" + Json(p).dump() + ",\"name\":\"caf\xC3\xA9\"}");
  ASSERT_TRUE(a.ok) << a.body;
  EXPECT_EQ(a.body, Json(p + "/caf\xC3\xA9").dump());
  EXPECT_TRUE(fs::is_directory(parent.path() / "caf\xC3\xA9"));
}

// Rows that hold invalid UTF-8 already: every list still answers, with U+FFFD where the text
// is broken, and the row can be put right through its id.
TEST_F(ArgumentText, StoredInvalidTextIsAnsweredWithReplacementCharacters) {
  exec("DELETE FROM settings");
  exec(
      "INSERT INTO settings (key, value) VALUES (CAST(x'61ff' AS TEXT), CAST(x'c0af' AS TEXT)),"
      " ('b', 'fine')");
  exec(
      "INSERT INTO organizations (name, notes) VALUES (CAST(x'4c616b65eda080' AS TEXT), "
      "CAST(x'e282' AS TEXT))");
  for (int run = 0; run < 2; ++run) {  // and again: nothing is left broken by answering
    auto settings = invoke("settings_list", "{}");
    ASSERT_TRUE(settings.ok) << settings.body;
    EXPECT_EQ(settings.body, "[{\"key\":\"a" + R + "\",\"value\":\"" + R + R +
                                 "\"},{\"key\":\"b\",\"value\":\"fine\"}]");
    auto orgs = invoke("organizations_list", "{}");
    ASSERT_TRUE(orgs.ok) << orgs.body;
    auto listed = parse_json(orgs.body);
    ASSERT_TRUE(listed) << orgs.body;
    EXPECT_EQ((*listed)[0]["name"], "Lake" + R + R + R);
    EXPECT_EQ((*listed)[0]["notes"], R);
  }
  EXPECT_EQ(text("SELECT hex(key) FROM settings ORDER BY key LIMIT 1"), "61FF");
  const int64_t id = count("SELECT id FROM organizations");
  auto updated = invoke("organizations_update",
                        "{\"payload\":{\"id\":" + std::to_string(id) + ",\"name\":\"Lake\"}}");
  ASSERT_TRUE(updated.ok) << updated.body;
  EXPECT_EQ(text("SELECT name FROM organizations"), "Lake");
}

// The framework's own answers: a value holding broken text is written with U+FFFD, and an
// exception a body lets out is answered in the framework's words, not the library's.
Result<Json> answers_broken_text(CommandContext&) {
  return Json{{"name", "x\xFF"}};
}
Result<Json> throws_from_the_library(CommandContext&) {
  return Json(1).get<std::string>();
}

TEST_F(ArgumentText, AnswersNeverCarryTheLibrarysExceptionText) {
  const CommandEntry entries[] = {
      {"answers_broken_text", 1, CommandMode::Sync, answers_broken_text},
      {"throws_from_the_library", 1, CommandMode::Sync, throws_from_the_library},
  };
  std::vector<std::pair<bool, std::string>> answers;
  for (const auto& entry : entries) {
    CommandCall call{
        std::string(entry.name), Json::object(), app(),
        ReplyHandle([&](bool ok, const std::string& body) { answers.emplace_back(ok, body); })};
    run_command_body(entry, std::move(call));
  }
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[0].first);
  EXPECT_EQ(answers[0].second, "{\"name\":\"x" + R + "\"}");
  EXPECT_FALSE(answers[1].first);
  EXPECT_EQ(answers[1].second, "\"internal error in command throws_from_the_library\"");
}

}  // namespace
}  // namespace quillmar::commands
