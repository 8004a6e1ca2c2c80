#pragma once
// Keeps freed heap memory in the process instead of handing it back to the kernel after every
// call. Commands that build and drop a few hundred kilobytes per call (decoded embeddings,
// image rows) otherwise pay fresh page faults each time; the default thresholds trim and
// unmap at 128 KiB.

#include <cstddef>

namespace quillmar::platform {

inline constexpr size_t kMallocRetainBytes = size_t(64) << 20;

// Call once at start-up, before other threads run.
void keep_freed_memory_in_process();

}  // namespace quillmar::platform
