/*
 * Analyses photos in the background and hands the outcomes to one handler on the calling thread.
 * run_photo_tasks starts tasks up to a limit, and each posts one outcome to a shared queue; taking
 * one out makes room for the next photo. Failures and exceptions travel as text inside the
 * outcome, so the loop still hears from every task it started.
 */
#include "processing/detect/photo_tasks.h"

#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

#include "catalog/browse_cache.h"
#include "platform/file_io.h"

namespace quillmar::processing {

namespace {

// Outcomes posted by running tasks. Once closed (the job ended or failed), posts are dropped,
// so a task that outlives its job has nowhere left to write.
class OutcomeQueue {
 public:
  void push(PhotoDetectOutcome outcome) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    queue_.push_back(std::move(outcome));
    cv_.notify_one();
  }
  PhotoDetectOutcome pop() {
    std::unique_lock lock(mutex_);
    // Waits for an outcome only, not for close(), so it must be called only while a task still
    // owes one; run_photo_tasks ensures this with its running count.
    cv_.wait(lock, [&] { return !queue_.empty(); });
    auto out = std::move(queue_.front());
    queue_.pop_front();
    return out;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<PhotoDetectOutcome> queue_;
  bool closed_ = false;
};

}  // namespace

PhotoDetectOutcome local_detect_task(const AppHandle& app, const std::string& file_path,
                                     std::shared_ptr<const face::LocalEngine> engine,
                                     int64_t photo_id, bool local_ready) {
  PhotoDetectOutcome out{file_path, photo_id, std::string()};
  if (!engine || !local_ready) {
    out.result = std::string("local engine unavailable — detection requires the on-device models");
    return out;
  }
  // Without a preview the analysis falls back to the original file. Error texts name the original
  // path in both cases.
  auto preview = catalog::make_browse_preview(app, file_path);
  const std::string chosen = preview ? *preview : file_path;
  auto job = app.runtime().spawn_blocking([engine, chosen]() -> Result<face::FaceAnalysis> {
    auto bytes = platform::read_whole_file(chosen);
    if (!bytes) return tl::unexpected(std::move(bytes).error());
    return face::analyze_faces(*engine, std::move(*bytes), false, std::filesystem::path(chosen));
  });
  // An exception from the blocking work surfaces at get() and becomes this photo's error text.
  try {
    auto analysis = job.get();
    if (analysis)
      out.result = std::move(*analysis);
    else
      out.result =
          fmt::format("local detect failed for {}: {}", file_path, analysis.error().outermost());
  } catch (const std::exception& e) {
    out.result = std::string("local detect worker panicked: ") + e.what();
  } catch (...) {
    out.result = std::string("local detect worker panicked: unknown failure");
  }
  return out;
}

// The limit must be at least 1: with 0 nothing starts and the call returns success at once.
Status run_photo_tasks(Runtime& runtime, const std::vector<PhotoToDo>& photos, size_t limit,
                       PhotoTask task, const OutcomeHandler& handle) {
  // The queue and the task are shared with the running tasks, which can outlive this call when the
  // handler fails.
  auto queue = std::make_shared<OutcomeQueue>();
  auto shared_task = std::make_shared<PhotoTask>(std::move(task));
  size_t next = 0, running = 0;
  auto start_next = [&] {
    // Copied because the caller's vector may be gone before the task ends.
    const PhotoToDo photo = photos[next++];
    ++running;
    runtime.spawn([queue, shared_task, photo] {
      PhotoDetectOutcome outcome;
      try {
        outcome = (*shared_task)(photo);
      } catch (const std::exception& e) {
        outcome = {photo.file_path, photo.photo_id,
                   std::string("detection worker panicked: ") + e.what()};
      } catch (...) {
        outcome = {photo.file_path, photo.photo_id,
                   std::string("detection worker panicked: unknown failure")};
      }
      queue->push(std::move(outcome));
    });
  };
  while (next < photos.size() && running < limit) start_next();
  while (running > 0) {
    PhotoDetectOutcome outcome = queue->pop();
    --running;
    if (auto handled = handle(std::move(outcome)); !handled) {
      // Returns without waiting for tasks in flight; closing makes their late outcomes vanish.
      queue->close();
      return handled;
    }
    // One start per handled outcome keeps the number in flight at the limit until the photos run
    // out.
    if (next < photos.size()) start_next();
  }
  queue->close();
  return {};
}

}  // namespace quillmar::processing
