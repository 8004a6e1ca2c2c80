/*
 * Runs real commands through run_process() and checks what comes back. A child that exits with a
 * failure code or runs out of time still yields a result; an error is kept for one that could not
 * be started.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace std::chrono_literals;

TEST(Process, ReadsBothStreamsAndExitCode) {
  auto r = platform::run_process("sh", {"-c", "printf out; printf err >&2; exit 3"});
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->stdout_text, "out");
  EXPECT_EQ(r->stderr_text, "err");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->success());
}

TEST(Process, ArgumentsAreNeverShellWords) {
  // printf reuses its format for each further argument, so three bars prove three separate,
  // unexpanded arguments.
  auto r = platform::run_process("printf", {"%s|", "a b", "$(echo x)", ";rm"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stdout_text, "a b|$(echo x)|;rm|");
}

TEST(Process, CannotBeStartedIsAnError) {
  auto r = platform::run_process("/nonexistent/tool", {});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().outermost().find("cannot be started"), std::string::npos);
}

TEST(Process, TimeLimitKillsTheChild) {
  auto r = platform::run_process("sleep", {"5"}, [] {
    platform::ProcessOptions o;
    o.timeout = 200ms;
    return o;
  }());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
}

TEST(Process, LargeOutputOnBothStreamsDoesNotBlock) {
  // The shell fills stdout before touching stderr, and 300000 bytes exceed a usual 64 KiB pipe, so
  // reading stderr to its end first would deadlock.
  auto r =
      platform::run_process("sh", {"-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stdout_text.size(), 300000u);
  EXPECT_EQ(r->stderr_text.size(), 300000u);
}

TEST(Process, StdinTextAndEnvironment) {
  platform::ProcessOptions o;
  o.stdin_text = "hello";
  o.extra_env = {{"QUILLMAR_PROBE", "42"}};
  // cat returns only at the end of its input, so stdin must be closed after the text.
  auto r = platform::run_process("sh", {"-c", "cat; printf \"$QUILLMAR_PROBE\""}, o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stdout_text, "hello42");
}
