#pragma once
// Worker threads that always take the waiting job of the lowest rank (among equal ranks, the one
// posted first), so a zip export can say which of its jobs go first: long ones that cannot be
// shared before short ones, and within each kind the archive's order, which its writer follows.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace quillmar::zip_export {

class RankedPool {
 public:
  explicit RankedPool(unsigned threads);
  // Runs every job still waiting (their futures are awaited by someone), then joins.
  ~RankedPool();
  RankedPool(const RankedPool&) = delete;
  RankedPool& operator=(const RankedPool&) = delete;

  // Safe from any thread, the pool's own workers included.
  void post(uint64_t rank, std::function<void()> job);

  template <class F>
  auto submit(uint64_t rank, F&& fn) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto future = task->get_future();
    post(rank, [task] { (*task)(); });
    return future;
  }

 private:
  struct Job {
    uint64_t rank;
    uint64_t sequence;
    std::function<void()> run;
  };
  struct Later {
    bool operator()(const Job& a, const Job& b) const {
      return a.rank != b.rank ? a.rank > b.rank : a.sequence > b.sequence;
    }
  };
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Job> jobs_;  // a heap under Later: the next job at the front
  uint64_t posted_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quillmar::zip_export
