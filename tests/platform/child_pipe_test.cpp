/*
 * Checks answer_from_child, which runs a callable in a child process, hands it a descriptor to
 * write to and gives the parent the bytes together with the way the child ended. A normal end
 * carries an exit code, an end by signal carries none, and too many bytes set over_cap.
 */
#include "platform/child_pipe.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/file_io.h"

namespace quillmar::platform {
namespace {

TEST(ChildPipe, AnswersWhatTheChildWroteAndHowItEnded) {
  struct Case {
    const char* name;
    std::string sent;
    int code;  // negative: the child aborts after writing
    size_t cap;
    std::string want_bytes;
    bool want_over_cap;
    std::optional<int> want_exit;
  };
  // 200000 bytes exceed both the cap of 1000 and the usual 64 KiB pipe buffer, so the child cannot
  // finish writing before the parent has read past the cap.
  const std::string big(200000, 'x');
  const Case cases[] = {
      {"clean end", "answer", 70, 1024, "answer", false, 70},
      {"nothing sent", "", 0, 1024, "", false, 0},
      {"exit code passed on", "partial", 1, 1024, "partial", false, 1},
      {"ended by a signal", "before the fault", -1, 1024, "before the fault", false, std::nullopt},
      {"more than the cap", big, 0, 1000, "", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = answer_from_child(
        [&](int fd) {
          // No case expects exit code 9, so a failed write in the child shows up as a mismatch.
          if (!write_all(fd, c.sent.data(), c.sent.size())) return 9;
          // Aborting after the write checks that bytes sent before a crash are still delivered,
          // with an empty exit code.
          if (c.code < 0) std::abort();
          return c.code;
        },
        30, c.cap);
    ASSERT_TRUE(answer) << answer.error().chain();
    EXPECT_EQ(answer->over_cap, c.want_over_cap);
    if (c.want_over_cap) continue;  // how far it got before the kill is the scheduler's
    EXPECT_EQ(answer->bytes, c.want_bytes);
    EXPECT_EQ(answer->exit_code, c.want_exit);
  }
}

TEST(ChildPipe, ChildsStandardErrorIsDiscarded) {
  // What the child prints on stderr never reaches this process's stderr nor the answer.
  testing::internal::CaptureStderr();
  auto answer = answer_from_child(
      [](int) {
        std::fputs("noise from a faulting library\n", stderr);
        std::fflush(stderr);
        return 0;
      },
      30, 1024);
  // The capture is ended before the ASSERT below, which returns on failure and would otherwise
  // leave stderr captured.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->bytes, "");
}

}  // namespace
}  // namespace quillmar::platform
