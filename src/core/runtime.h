#pragma once
// The task runtime: worker threads that run command bodies, a separate blocking pool for long
// work (child processes, file copying, image work, inference, transfers), detached tasks and
// timers for delayed background steps.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace quillmar {

// A pool of threads fed from one queue. With `elastic`, threads are added on demand up to
// `max_threads` and leave after a quiet spell, so a burst of long jobs never waits on a
// fixed count.
class ThreadPool {
 public:
  ThreadPool(size_t min_threads, size_t max_threads, bool elastic);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(std::function<void()> job);
  void shutdown();  // finishes queued jobs, then joins

 private:
  void worker_loop();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  size_t min_threads_;
  size_t max_threads_;
  bool elastic_;
  size_t idle_ = 0;
  size_t live_ = 0;
  bool stopping_ = false;
};

class Runtime {
 public:
  Runtime();
  ~Runtime();

  // A detached task on the worker threads.
  void spawn(std::function<void()> task);

  // Runs `fn` on the blocking pool; the future carries its result.
  template <class F>
  auto spawn_blocking(F&& fn) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto fut = task->get_future();
    blocking_.post([task] { (*task)(); });
    return fut;
  }

  // Runs `fn` on the blocking pool and waits for it: the body's long work stays off the
  // worker threads' budget.
  template <class F>
  auto block_on(F&& fn) -> std::invoke_result_t<F> {
    return spawn_blocking(std::forward<F>(fn)).get();
  }

  // A detached task that starts after `delay`.
  void spawn_after(std::chrono::milliseconds delay, std::function<void()> task);

  void shutdown();

 private:
  void timer_loop();

  ThreadPool workers_;
  ThreadPool blocking_;
  std::mutex timer_mutex_;
  std::condition_variable timer_cv_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timers_;
  bool timer_stop_ = false;
  std::thread timer_thread_;
};

}  // namespace quillmar
