/*
 * Checks the command table and the route from a command name to its reply. Most dispatch tests go
 * through one helper, which sends a call with a reply callback, notes whether the answer was there
 * when dispatch returned, and then waits for it. State a command needs is registered on the app
 * handle before the call and kept by the test through a shared pointer, so its value can be read
 * afterwards. Argument binding is also tested directly on a context, without dispatch.
 */
#include "commands/dispatch.h"

#include <gtest/gtest.h>

#include <future>

using namespace quillmar;
using namespace quillmar::commands;
using namespace std::chrono_literals;

namespace {

// The body is JSON text, so a command without a result answers "null" and an error message arrives
// as a quoted string.
struct Answer {
  bool ok;
  std::string body;
};

// Dispatches one call and waits for its answer; `answered_inline` tells whether it was
// answered before dispatch returned.
struct Outcome {
  bool found;
  bool answered_inline;
  // Empty when the name was not found or no reply came within five seconds.
  std::optional<Answer> answer;
};

// The promise is shared with the callback, so a reply that comes after the wait has timed out
// still writes to a live object. A promise takes one value only; a second reply would throw.
Outcome call(AppHandle& app, std::string name, CommandArgs args = Json::object()) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  commands::CommandCall c{std::move(name), std::move(args), app,
                          ReplyHandle([promise](bool ok, const std::string& body) {
                            promise->set_value({ok, body});
                          })};
  Outcome o;
  o.found = commands::dispatch_command(std::move(c));
  // Polled right after dispatch, before the longer wait. A quick asynchronous task may be ready by
  // now too, so a true value shows inline answering only for commands known to be synchronous.
  o.answered_inline = future.wait_for(0s) == std::future_status::ready;
  if (o.found && future.wait_for(5s) == std::future_status::ready) o.answer = future.get();
  return o;
}

}  // namespace

TEST(CommandTable, HoldsEveryCommandOnceWithFourSynchronous) {
  auto table = commands::command_table();
  // Adding or removing a command means changing this count.
  ASSERT_EQ(table.size(), 232u);
  int sync = 0;
  for (const auto& e : table) {
    // Compares addresses, not names. If two entries shared a name, the lookup could return only
    // one of them and the check would fail for the other.
    EXPECT_EQ(commands::find_command(e.name), &e);
    EXPECT_GE(e.name.size(), 8u) << e.name;
    EXPECT_LE(e.name.size(), 46u) << e.name;
    // Counts the exit mode as well as the plain synchronous one.
    if (e.mode != CommandMode::Async) ++sync;
  }
  EXPECT_EQ(sync, 4);
  EXPECT_EQ(commands::find_command("force_quit")->mode, CommandMode::Exit);
  EXPECT_EQ(commands::find_command("dir_watch_subscribe")->mode, CommandMode::Sync);
}

TEST(CommandTable, LookupIsExact) {
  for (const char* near : {"jobs_Get", "jobs_get ", "jobs_ge", "JOBS_GET", " jobs_get", ""})
    EXPECT_EQ(commands::find_command(near), nullptr) << '"' << near << '"';
  // Shows that the misses above come from the spelling and not from a lookup that finds nothing.
  EXPECT_NE(commands::find_command("jobs_get"), nullptr);
}

TEST(Dispatch, UnknownNameIsReleasedUnanswered) {
  AppHandle app(AppPaths{});
  auto o = call(app, "jobs_get ");
  EXPECT_FALSE(o.found);
  // The name goes into the text unchanged, so its trailing space leaves two spaces before "not".
  EXPECT_EQ(commands::command_not_found_text("jobs_get "), "Command jobs_get  not found");
}

TEST(Dispatch, SynchronousCommandAnswersInline) {
  AppHandle app(AppPaths{});
  auto flag = std::make_shared<PairvaneActive>();
  app.manage(flag);
  auto o = call(app, "set_pairvane_active", Json{{"active", true}});
  ASSERT_TRUE(o.found);
  EXPECT_TRUE(o.answered_inline);
  ASSERT_TRUE(o.answer);
  EXPECT_TRUE(o.answer->ok);
  EXPECT_EQ(o.answer->body, "null");
  EXPECT_TRUE(flag->value.load());
}

TEST(Dispatch, BindingFailuresAreAnsweredAndChangeNothing) {
  AppHandle app(AppPaths{});
  // The first case has valid arguments but no registered state, so the state alone is to blame.
  // The last passes a string of raw bytes in place of JSON, which has no keys to look up.
  struct Case {
    bool manage_state;
    CommandArgs args;
    std::string error;
  } cases[] = {
      {false, Json{{"active", true}},
       "state not managed for field `state` on command `set_pairvane_active`. The state must be "
       "registered "
       "before this command is used"},
      {true, Json::object(),
       "invalid args `active` for command `set_pairvane_active`: command set_pairvane_active "
       "missing required "
       "key active"},
      {true, Json{{"Active", true}},
       "invalid args `active` for command `set_pairvane_active`: command set_pairvane_active "
       "missing required "
       "key active"},
      {true, Json{{"active", nullptr}},
       "invalid args `active` for command `set_pairvane_active`: invalid type: null, expected a "
       "boolean"},
      {true, Json{{"active", "yes"}},
       "invalid args `active` for command `set_pairvane_active`: invalid type: string \"yes\", "
       "expected a "
       "boolean"},
      {true, std::string("\x01\x02"),
       "invalid args `active` for command `set_pairvane_active`: command set_pairvane_active "
       "expected a value "
       "for key active but the IPC call used a bytes payload"},
  };
  auto flag = std::make_shared<PairvaneActive>();
  // Starting from true makes a failed binding visible if it falls back to false and still runs the
  // command.
  flag->value = true;
  for (auto& c : cases) {
    // A new handle for each case, so state registered for one cannot satisfy another.
    AppHandle a(AppPaths{});
    if (c.manage_state) a.manage(flag);
    auto o = call(a, "set_pairvane_active", c.args);
    ASSERT_TRUE(o.answer);
    EXPECT_FALSE(o.answer->ok);
    EXPECT_EQ(o.answer->body, Json(c.error).dump());
    EXPECT_TRUE(flag->value.load()) << "flag changed by a failed call";
  }
}

TEST(Dispatch, FirstBindingFailureWins) {
  AppHandle app(AppPaths{});
  // Only jobId is asked for, so the message speaks of that key and not of the payload beside it.
  commands::CommandContext ctx("jobs_update", Json{{"jobId", "x"}, {"payload", 5}}, app);
  auto first = ctx.arg<int64_t>("jobId");
  ASSERT_FALSE(first);
  EXPECT_EQ(
      first.error().outermost(),
      "invalid args `jobId` for command `jobs_update`: invalid type: string \"x\", expected i64");
  // Snake-case keys count as missing; optional keys give none.
  CommandContext snake("jobs_get", Json{{"job_id", 3}}, app);
  EXPECT_EQ(
      snake.arg<int64_t>("jobId").error().outermost(),
      "invalid args `jobId` for command `jobs_get`: command jobs_get missing required key jobId");
  // Two layers: the outer result says binding succeeded, the inner optional says the key was
  // absent.
  auto opt = snake.opt_arg<int64_t>("limit");
  ASSERT_TRUE(opt);
  EXPECT_FALSE(opt->has_value());
}

TEST(Dispatch, AsynchronousCommandsRunAsTasksAndUnbuiltOnesSaySo) {
  // Any asynchronous command still without a body will do; they get built one by one.
  const CommandEntry* unbuilt = nullptr;
  for (const auto& entry : commands::command_table())
    if (entry.mode == CommandMode::Async && entry.body == nullptr) {
      unbuilt = &entry;
      break;
    }
  // Skipped, not failed, once the search finds no entry without a body.
  if (!unbuilt) GTEST_SKIP() << "every command has a body";
  const std::string name(unbuilt->name);
  AppHandle app(AppPaths{});
  auto o = call(app, name, Json{{"pool", 1}});
  ASSERT_TRUE(o.found);
  ASSERT_TRUE(o.answer);
  EXPECT_FALSE(o.answer->ok);
  EXPECT_EQ(o.answer->body, Json("command `" + name + "` is not available in this build").dump());
}
