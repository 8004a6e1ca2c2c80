#pragma once
// Work that must not run in this process (a C parser that crafted files make fault) runs in a
// forked child, which sends its answer back through a pipe.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "core/error.h"

namespace quillmar::platform {

struct ChildAnswer {
  std::string bytes;             // what the child wrote, up to the cap
  bool over_cap = false;         // it wrote more and was killed for it
  std::optional<int> exit_code;  // none when a signal ended it
};

// Forks. The child gets the pipe's write end, an alarm after `seconds` and standard error on
// /dev/null, runs `work` with the write end and leaves at once with the code `work` returns
// (no destructors, no exit handlers). This process reads until the pipe closes, kills the child
// once more than `max_bytes` have come, and reaps it. The error is the system error text.
Result<ChildAnswer> answer_from_child(const std::function<int(int write_fd)>& work,
                                      unsigned seconds, size_t max_bytes);

}  // namespace quillmar::platform
