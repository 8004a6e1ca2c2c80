/*
 * Runs posted jobs on thread pools that grow under load and shrink when idle, and holds delayed
 * tasks until they are due. Each pool keeps its queue and counters under one mutex. A single timer
 * thread sleeps until the earliest deadline and then hands the task to the worker pool, so delayed
 * tasks run there too.
 */
#include "core/runtime.h"


namespace quillmar {

namespace {
constexpr auto kIdleExit = std::chrono::seconds(10);
}

ThreadPool::ThreadPool(size_t min_threads, size_t max_threads, bool elastic)
    : min_threads_(min_threads), max_threads_(std::max(min_threads, max_threads)), elastic_(elastic) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < min_threads_; ++i) {
    ++live_;
    threads_.emplace_back([this] { worker_loop(); });
  }
}

ThreadPool::~ThreadPool() { shutdown(); }

void ThreadPool::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  // Once shutdown has begun the job is dropped unrun; a future waiting on it then reports a broken
  // promise.
  if (stopping_) return;
  queue_.push_back(std::move(job));
  // A woken worker stays counted as idle until it gets the lock, so idle_ is compared with the
  // queue length. With one idle worker, a first post adds no thread, but a second one right after
  // it finds two jobs queued and does.
  if (elastic_ && idle_ < queue_.size() && live_ < max_threads_) {
    ++live_;
    threads_.emplace_back([this] { worker_loop(); });
  }
  cv_.notify_one();
}

void ThreadPool::worker_loop() {
  std::unique_lock lock(mutex_);
  while (true) {
    // The queue is looked at before stopping_, which is what lets shutdown finish queued jobs.
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woke = cv_.wait_for(lock, kIdleExit, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      // An elastic pool sheds threads above its minimum after a quiet spell.
      if (!woke && elastic_ && live_ > min_threads_) break;
      continue;
    }
    auto job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    // Runs unlocked so that the job can post more. An exception that escapes it ends the process.
    job();
    lock.lock();
  }
  --live_;
  // Threads that leave early detach themselves; shutdown joins the rest.
  if (!stopping_) {
    for (auto it = threads_.begin(); it != threads_.end(); ++it) {
      if (it->get_id() == std::this_thread::get_id()) {
        it->detach();
        threads_.erase(it);
        break;
      }
    }
  }
}

void ThreadPool::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    // Taken out under the lock but joined without it, since workers need the mutex to finish. Must
    // not be called from one of the pool's own jobs, which would join itself.
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

static size_t worker_count() {
  size_t n = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown.
  return std::max<size_t>(n == 0 ? 4 : n, 4);
}

Runtime::Runtime()
    : workers_(worker_count(), worker_count() * 8, true),
      blocking_(0, 512, true),
      timer_thread_([this] { timer_loop(); }) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) { workers_.post(std::move(task)); }

void Runtime::spawn_after(std::chrono::milliseconds delay, std::function<void()> task) {
  std::lock_guard lock(timer_mutex_);
  timers_.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
  // Wakes the timer thread, as the new task may be due before the one it is sleeping for.
  timer_cv_.notify_one();
}

void Runtime::timer_loop() {
  std::unique_lock lock(timer_mutex_);
  while (!timer_stop_) {
    if (timers_.empty()) {
      timer_cv_.wait(lock);
      continue;
    }
    auto due = timers_.begin()->first;
    // A wake-up before the deadline falls through and the loop picks the earliest timer afresh.
    if (timer_cv_.wait_until(lock, due) == std::cv_status::timeout || std::chrono::steady_clock::now() >= due) {
      while (!timers_.empty() && timers_.begin()->first <= std::chrono::steady_clock::now()) {
        auto task = std::move(timers_.begin()->second);
        timers_.erase(timers_.begin());
        workers_.post(std::move(task));
      }
    }
  }
}

void Runtime::shutdown() {
  {
    std::lock_guard lock(timer_mutex_);
    if (timer_stop_) return;
    timer_stop_ = true;
    timer_cv_.notify_all();
  }
  // The timer stops first so it posts nothing to a closed pool, and tasks not yet due are
  // discarded. The workers drain next, while the blocking pool still serves jobs that wait in
  // block_on.
  if (timer_thread_.joinable()) timer_thread_.join();
  workers_.shutdown();
  blocking_.shutdown();
}

}  // namespace quillmar
