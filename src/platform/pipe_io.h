#pragma once
// Non-blocking traffic with a kept child over its pipes: a wait on several pipes at once with a
// time limit, and reads and writes that take what the pipe has now.

#include <chrono>
#include <span>
#include <string>
#include <string_view>

namespace quillmar::platform {

// One pipe to wait on; `ready` is set when it can be read (or written, for `for_write`)
// without blocking, or when its other end has gone, so that the next call finds out.
struct PipeWatch {
  int fd = -1;
  bool for_write = false;
  bool ready = false;
};

enum class PipeWait { Ready, Nothing, Failed };

// Waits up to `limit` for any of `watches`. A signal that cuts the wait short answers Nothing
// like the limit does, so the caller looks at its own deadline again.
PipeWait wait_pipes(std::span<PipeWatch> watches, std::chrono::milliseconds limit);

// Whether either pipe has something to read (or has closed) right now; a failed check counts
// as something, so a caller that distrusts unread output stays safe.
bool pipes_have_input(int first_fd, int second_fd);

enum class PipeRead { Got, Retry, Ended };

// Appends what one read of `fd` gives to `into`. Retry after a signal or an empty
// non-blocking pipe; Ended at the end of the stream or on a failure.
PipeRead read_available(int fd, std::string& into);

// Writes what the pipe takes now from the front of `pending` and drops it from there; false
// once the pipe refuses for good (the reader has gone).
bool write_available(int fd, std::string_view& pending);

// Switches `fd` between non-blocking and blocking writes, so one stuck reader cannot hold a
// whole poll loop, while a last goodbye line may still wait to be written.
void set_nonblocking(int fd, bool on);

}  // namespace quillmar::platform
