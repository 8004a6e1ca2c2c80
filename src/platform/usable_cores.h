#pragma once
// How many cores this process may run on: its affinity mask's when first asked (a pinned or
// confined process has fewer than the machine), kept, so that a thread pinned later to one of
// them still counts the process's.

#include <cstddef>

namespace quillmar::platform {

// At least 1.
size_t usable_cores();

// Keeps the calling thread on the lowest core of its affinity mask; false, changing nothing,
// when the mask holds one core or cannot be read or set. Threads started later inherit it.
bool keep_thread_on_lowest_core();

}  // namespace quillmar::platform
