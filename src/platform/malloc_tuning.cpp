#include "platform/malloc_tuning.h"

#include <malloc.h>

namespace quillmar::platform {

void tune_heap() {
  // Setting either threshold also stops glibc from raising them on its own after each large
  // block freed, which would let every heap keep up to 64 MiB.
  (void)mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapMmapBytes));
  (void)mallopt(M_TRIM_THRESHOLD, static_cast<int>(kHeapTopKeptBytes));
  (void)mallopt(M_ARENA_MAX, kHeapArenas);
}

void return_free_heap_pages() {
  (void)malloc_trim(0);
}

}  // namespace quillmar::platform
