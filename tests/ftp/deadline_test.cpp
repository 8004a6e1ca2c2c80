// Sends to servers that stretch time: the limits of the client's default options (30 s) end
// each send with a clear error within 40 s. The cases run side by side, so the whole test
// takes about as long as the slowest of them.

#include <gtest/gtest.h>

#include <future>

#include "ftp/send_job.h"
#include "ftp/stalling_ftp_server.h"
#include "support/temp_dir.h"

namespace quillmar::ftp {
namespace {

using Clock = std::chrono::steady_clock;

struct Timed {
  Result<SendResult> result;
  double seconds;
};

Timed send_to(int port, std::vector<std::string> paths) {
  SendSettings s;
  s.host = "127.0.0.1";
  s.port = port;
  s.username = "u";
  s.password = "p";
  auto start = Clock::now();
  auto r = run_send(s, {}, paths);
  return {std::move(r), std::chrono::duration<double>(Clock::now() - start).count()};
}

TEST(FtpDeadlines, ServersCannotStretchASend) {
  testing::TempDir tmp;
  const std::string big = (tmp / "big.bin").string(), small = (tmp / "small.bin").string();
  // More than the socket buffers of both sides hold, so an unread transfer stops moving.
  testing::write_file(big, std::string(48 << 20, 'b'));
  testing::write_file(small, std::string(1 << 20, 's'));

  testing::StallingFtpServer drip_greeting(testing::Stall::DripGreeting);
  testing::StallingFtpServer endless(testing::Stall::EndlessMultiline);
  testing::StallingFtpServer stalled(testing::Stall::StalledData);
  testing::StallingFtpServer dripped(testing::Stall::DripData);
  testing::StallingFtpServer held(testing::Stall::HeldData);
  testing::FullAcceptQueue full;

  auto connecting = [](int port) { return "connecting to 127.0.0.1:" + std::to_string(port); };
  struct Case {
    const char* name;
    int port;
    std::vector<std::string> paths;
    // The job's error, or else the outcomes' errors in order.
    std::string job_error;
    std::vector<std::string> file_errors;
  } cases[] = {
      {"drip greeting",
       drip_greeting.port(),
       {small},
       connecting(drip_greeting.port()) +
           ": Connection error: operation timed out (no complete reply within 30 s)",
       {}},
      {"endless multi-line greeting",
       endless.port(),
       {small},
       connecting(endless.port()) +
           ": Connection error: operation timed out (no complete reply within 30 s)",
       {}},
      {"stalled data",
       stalled.port(),
       {big},
       "",
       {"STOR big.bin: Connection error: operation timed out (no progress for 30 s) (the partial "
        "upload was deleted)"}},
      {"dripped data",
       dripped.port(),
       {big},
       "",
       {"STOR big.bin: Connection error: operation timed out (no progress for 30 s) (the partial "
        "upload was deleted)"}},
      {"held data connection",
       held.port(),
       {small, small},
       "",
       {"STOR small.bin: Connection error: operation timed out (data connection not closed and "
        "answered within 30 s) (the partial upload could not be deleted)",
        "STOR small.bin: Connection error: not connected any more after an earlier failure"}},
      {"full accept queue",
       full.port(),
       {small},
       connecting(full.port()) +
           ": Connection error: operation timed out (no connection within 30 s)",
       {}},
  };

  std::vector<std::future<Timed>> running;
  for (const auto& c : cases)
    running.push_back(std::async(std::launch::async, send_to, c.port, c.paths));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    Timed t = running[i].get();
    // Ended by the 30 s limits, not by anything sooner, and well before a minute.
    EXPECT_GT(t.seconds, 29.0) << c.name;
    EXPECT_LT(t.seconds, 40.0) << c.name;
    if (!c.job_error.empty()) {
      ASSERT_FALSE(t.result) << c.name;
      EXPECT_EQ(t.result.error().chain(), c.job_error) << c.name;
      continue;
    }
    ASSERT_TRUE(t.result) << c.name << ": " << t.result.error().chain();
    ASSERT_EQ(t.result->outcomes.size(), c.file_errors.size()) << c.name;
    for (size_t k = 0; k < c.file_errors.size(); ++k)
      EXPECT_EQ(t.result->outcomes[k].error.value_or("(none)"), c.file_errors[k]) << c.name;
  }
}

}  // namespace
}  // namespace quillmar::ftp
