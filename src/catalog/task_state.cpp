/*
 * Picks the number of catalogue workers from the standard library's thread count, where 0 means
 * unknown.
 */
#include "catalog/task_state.h"

#include <thread>

namespace quillmar::catalog {

unsigned catalog_worker_count() {
  return catalog_worker_count_for(std::thread::hardware_concurrency());
}

}  // namespace quillmar::catalog
