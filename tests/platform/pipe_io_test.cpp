/*
 * Exercises waiting on, reading from and writing to the pipes of a live child process. Each test
 * starts its own cat, which stays silent until it is fed, and then drives one pipe state: silent,
 * echoing, ended or without a reader. Non-blocking mode is set by a test that needs it, since a
 * plain read of an empty pipe would hang.
 */
#include "platform/pipe_io.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace quillmar::platform {
namespace {

using std::chrono::milliseconds;

// A kept `cat` echoes what it is given, so its pipes behave as a kept tool's do.
KeptChild start_cat() {
  auto child = KeptChild::start("cat", {});
  EXPECT_TRUE(child) << child.error().chain();
  return std::move(*child);
}

// Reads `fd` until `want` bytes have come or a wait runs out.
std::string read_until(int fd, size_t want) {
  std::string got;
  // The flag picks the direction to wait for: false for input, true for room to write.
  PipeWatch watch{fd, false};
  while (got.size() < want &&
         wait_pipes(std::span(&watch, 1), milliseconds(5000)) == PipeWait::Ready) {
    // Only the end stops the loop here; after a Retry it waits again, so an answer may arrive in
    // several pieces.
    if (read_available(fd, got) == PipeRead::Ended) break;
  }
  return got;
}

TEST(PipeIo, SilentPipeRunsOutItsLimitUnreadyAndUnread) {
  KeptChild cat = start_cat();
  PipeWatch watches[2] = {{cat.stdout_fd(), false}, {cat.stderr_fd(), false}};
  EXPECT_EQ(wait_pipes(watches, milliseconds(50)), PipeWait::Nothing);
  EXPECT_FALSE(watches[0].ready);
  EXPECT_FALSE(watches[1].ready);
  EXPECT_FALSE(pipes_have_input(cat.stdout_fd(), cat.stderr_fd()));
  cat.kill();
}

TEST(PipeIo, WritesReachTheChildAndItsAnswerIsReadBack) {
  KeptChild cat = start_cat();
  set_nonblocking(cat.stdin_fd(), true);
  PipeWatch in{cat.stdin_fd(), true};
  ASSERT_EQ(wait_pipes(std::span(&in, 1), milliseconds(5000)), PipeWait::Ready);
  EXPECT_TRUE(in.ready);
  const std::string text = "-ver\n-execute1\n";
  // Each write takes what it sent off the front of the view, so a partial write of the 15 bytes
  // goes on where it stopped.
  std::string_view pending = text;
  while (!pending.empty()) ASSERT_TRUE(write_available(cat.stdin_fd(), pending));
  EXPECT_EQ(read_until(cat.stdout_fd(), text.size()), text);
  EXPECT_FALSE(pipes_have_input(cat.stdout_fd(), cat.stderr_fd()));
  cat.kill();
}

TEST(PipeIo, ClosedPipesAreReadyAndReportTheirEnd) {
  KeptChild cat = start_cat();
  cat.close_stdin();
  // Once cat has exited, its ends of the pipes are closed and a read can report the end.
  ASSERT_TRUE(cat.wait_for(milliseconds(5000)));
  // Nothing more will come, yet the wait must not sleep: the caller learns of the end.
  PipeWatch out{cat.stdout_fd(), false};
  EXPECT_EQ(wait_pipes(std::span(&out, 1), milliseconds(5000)), PipeWait::Ready);
  EXPECT_TRUE(out.ready);
  EXPECT_TRUE(pipes_have_input(cat.stdout_fd(), cat.stderr_fd()));
  std::string got;
  EXPECT_EQ(read_available(cat.stdout_fd(), got), PipeRead::Ended);
  EXPECT_EQ(got, "");
}

TEST(PipeIo, WriteToAGoneReaderFailsForGoodAndEmptyNonBlockingReadRetries) {
  KeptChild cat = start_cat();
  set_nonblocking(cat.stdout_fd(), true);
  std::string got;
  EXPECT_EQ(read_available(cat.stdout_fd(), got), PipeRead::Retry);
  cat.kill();
  ASSERT_TRUE(cat.wait_for(milliseconds(5000)));
  std::string_view pending = "-stay_open\nFalse\n";
  EXPECT_FALSE(write_available(cat.stdin_fd(), pending));
  // An untouched view shows that no bytes were counted as sent.
  EXPECT_EQ(pending, "-stay_open\nFalse\n");
}

}  // namespace
}  // namespace quillmar::platform
