#pragma once
// Gives the heap's free pages back to the system after large answers. The many small blocks a
// large answer was made of are freed all over the heaps, and the trim at a heap's top does not
// reach them: without this, memory taken by a burst of large pages stays taken.

#include <chrono>
#include <cstddef>

#include "core/runtime.h"

namespace quillmar::commands {

// An answer this long, or longer, is large.
inline constexpr size_t kLargeAnswerBytes = size_t(4) << 20;
// The pages go back this long after a large answer, once for all the large answers in between,
// so many clients answered together walk the heaps once rather than once each.
inline constexpr std::chrono::milliseconds kHeapReturnDelay{250};

// Called once an answer of `answer_bytes` has been given and its making freed: when it is
// large, a return of the free pages runs on `runtime` within kHeapReturnDelay, unless one that
// starts later than this call is already due.
void return_heap_after(Runtime& runtime, size_t answer_bytes);

}  // namespace quillmar::commands
