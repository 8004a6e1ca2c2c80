#include "platform/malloc_tuning.h"

#include <malloc.h>

namespace quillmar::platform {

void keep_freed_memory_in_process() {
  // Setting either threshold also stops glibc from adjusting them on its own.
  (void)mallopt(M_TRIM_THRESHOLD, static_cast<int>(kMallocRetainBytes));
  (void)mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMallocRetainBytes));
}

}  // namespace quillmar::platform
