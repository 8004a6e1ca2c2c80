#include "commands/heap_return.h"

#include <atomic>

#include "platform/malloc_tuning.h"

namespace quillmar::commands {

namespace {

using Clock = std::chrono::steady_clock;

// When the last return was set to run, over every runtime: a runtime shut down with a return
// still due drops it, and the next large answer after its time sets a new one.
std::atomic<Clock::rep> due_at{Clock::time_point::min().time_since_epoch().count()};

}  // namespace

void return_heap_after(Runtime& runtime, size_t answer_bytes) {
  if (answer_bytes < kLargeAnswerBytes) return;
  const Clock::time_point now = Clock::now();
  Clock::rep due = due_at.load();
  // A return still to come walks the heaps after this answer's blocks were freed.
  do {
    if (Clock::time_point(Clock::duration(due)) > now) return;
  } while (!due_at.compare_exchange_weak(due, (now + kHeapReturnDelay).time_since_epoch().count()));
  runtime.spawn_after(kHeapReturnDelay, [] { platform::return_free_heap_pages(); });
}

}  // namespace quillmar::commands
