/*
 * Runs posted jobs on a fixed set of threads that share one heap under one mutex. On destruction
 * the threads leave only once the heap is empty, so jobs already queued still run.
 */
#include "zip_export/ranked_pool.h"

#include <algorithm>

#include "platform/thread_name.h"

namespace quillmar::zip_export {

RankedPool::RankedPool(unsigned threads) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

RankedPool::~RankedPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void RankedPool::post(uint64_t rank, std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(Job{rank, posted_++, std::move(job)});
    std::push_heap(jobs_.begin(), jobs_.end(), Later{});
  }
  wake_.notify_one();
}

void RankedPool::work() {
  platform::set_current_thread_name("zip-worker");
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    std::pop_heap(jobs_.begin(), jobs_.end(), Later{});
    std::function<void()> run = std::move(jobs_.back().run);
    jobs_.pop_back();
    // Unlocked while the job runs, so that other workers can go on and the job itself can call
    // post, which takes the same mutex.
    lock.unlock();
    run();
    lock.lock();
  }
}

}  // namespace quillmar::zip_export
