#pragma once
// How many cores this process may run on: its affinity mask's, which a pinned or confined
// process has fewer of than the machine.

#include <cstddef>

namespace quillmar::platform {

// At least 1.
size_t usable_cores();

}  // namespace quillmar::platform
