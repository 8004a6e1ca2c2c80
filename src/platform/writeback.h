#pragma once
// Starting the disk writes of a file's new bytes while more of it is still being written, so the
// sync that makes the file durable at the end waits for the last stretch only, not for all of it.

#include <cstdint>

namespace quillmar::platform {

class Writeback {
 public:
  // Writes start once `stride` bytes are waiting.
  explicit Writeback(uint64_t stride = uint64_t(4) << 20) : stride_(stride) {}
  // The file `fd` now holds bytes up to `end`, written since the last call: starts their disk
  // writes when a stride's worth waits. Only a hint to the system; failures are ignored (the sync
  // at the end still writes everything).
  void wrote_up_to(int fd, uint64_t end);
  // The file was cut back to `end`: nothing beyond it waits.
  void cut_to(uint64_t end);

 private:
  uint64_t stride_;
  uint64_t started_ = 0;  // bytes before this already have their writes started
};

}  // namespace quillmar::platform
