#pragma once
// Runs one function on a new thread with a stack of a given size and waits for it.

#include <cstddef>
#include <functional>

#include "core/error.h"

namespace quillmar::platform {

// Fails (with the system's error text) only when the thread cannot be created.
Status run_on_thread_with_stack(size_t stack_bytes, const std::function<void()>& fn);

}  // namespace quillmar::platform
