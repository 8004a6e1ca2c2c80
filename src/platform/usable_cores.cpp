/*
 * Counts the cores the affinity mask allows, once, and can narrow the calling thread to a single
 * one of them.
 */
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
  // Computed on the first call and then fixed, so make that call before
  // `keep_thread_on_lowest_core` narrows the same thread's mask, or the count stays 1.
  static const size_t cores = count_usable_cores();
  return cores;
}

bool keep_thread_on_lowest_core() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) < 2) return false;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0;
  }
  return false;
}

}  // namespace quillmar::platform
