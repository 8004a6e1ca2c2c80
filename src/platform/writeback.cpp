/*
 * Hints the kernel to begin writing a file's new bytes, stride by stride.
 */
#include "platform/writeback.h"

#include <fcntl.h>

#include <algorithm>

namespace quillmar::platform {

void Writeback::wrote_up_to(int fd, uint64_t end) {
  if (end < started_ + stride_) return;
  ::sync_file_range(fd, static_cast<off64_t>(started_), static_cast<off64_t>(end - started_),
                    SYNC_FILE_RANGE_WRITE);
  started_ = end;
}

void Writeback::cut_to(uint64_t end) {
  // Lowering the mark lets bytes rewritten after the cut count as waiting again.
  started_ = std::min(started_, end);
}

}  // namespace quillmar::platform
