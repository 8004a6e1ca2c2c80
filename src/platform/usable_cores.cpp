#include "platform/usable_cores.h"

#include <sched.h>

#include <thread>

namespace quillmar::platform {

namespace {
size_t count_usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<size_t>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}
}  // namespace

size_t usable_cores() {
  static const size_t cores = count_usable_cores();
  return cores;
}

}  // namespace quillmar::platform
