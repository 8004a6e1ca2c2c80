/*
 * Turns inotify events into batches of changed paths. The watch thread maps an event's watch
 * number back to the registered paths and queues the results; the debounce thread lets them age
 * and calls the handler. `watch_mutex_` guards the two watch tables, `pending_mutex_` the queue,
 * the errors and the stop flag, and the two are never held together. The destructor joins both
 * threads, so it must not run inside the handler.
 */
#include "platform/debounced_watcher.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/file_io.h"

namespace quillmar::platform {

namespace fs = std::filesystem;

Result<std::unique_ptr<DebouncedWatcher>> DebouncedWatcher::create(std::chrono::milliseconds quiet,
                                                                   Handler handler) {
  auto inotify = QTRY(Inotify::open());
  return std::unique_ptr<DebouncedWatcher>(
      new DebouncedWatcher(quiet, std::move(handler), std::move(inotify)));
}

DebouncedWatcher::DebouncedWatcher(std::chrono::milliseconds quiet, Handler handler,
                                   std::unique_ptr<Inotify> inotify)
    : quiet_(quiet), handler_(std::move(handler)), inotify_(std::move(inotify)) {
  // Started in the body, when the members both loops use are already initialised.
  watch_thread_ = std::thread([this] { watch_loop(); });
  debounce_thread_ = std::thread([this] { debounce_loop(); });
}

DebouncedWatcher::~DebouncedWatcher() {
  {
    // Setting the flag under the lock keeps the debounce thread from missing the notification
    // between its check and its sleep.
    std::lock_guard lock(pending_mutex_);
    stopping_ = true;
  }
  pending_cv_.notify_all();
  inotify_->wake();
  watch_thread_.join();
  debounce_thread_.join();
}

Status DebouncedWatcher::watch(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
    return fail("not a file or directory: " + path.string());
  // Held across `add_watch`, so an event that arrives at once waits until `by_wd_` knows its
  // number instead of being dropped as unknown.
  std::lock_guard lock(watch_mutex_);
  if (auto it = by_path_.find(path); it != by_path_.end()) {
    ++it->second.count;
    return {};
  }
  int wd = QTRY(inotify_->add_watch(path));
  by_path_[path] = Watched{wd, 1};
  by_wd_[wd].insert(path);
  return {};
}

void DebouncedWatcher::unwatch(const fs::path& path) {
  std::lock_guard lock(watch_mutex_);
  auto it = by_path_.find(path);
  if (it == by_path_.end()) return;
  if (--it->second.count > 0) return;
  int wd = it->second.wd;
  by_path_.erase(it);
  auto paths = by_wd_.find(wd);
  if (paths == by_wd_.end()) return;
  paths->second.erase(path);
  // Two names of one folder share the kernel watch; it goes with the last of them.
  if (paths->second.empty()) {
    by_wd_.erase(paths);
    inotify_->remove_watch(wd);
  }
}

void DebouncedWatcher::watch_loop() {
  for (;;) {
    {
      std::lock_guard lock(pending_mutex_);
      if (stopping_) return;
    }
    auto events = inotify_->wait(std::chrono::milliseconds(1000));
    if (!events) {
      collect_error(std::move(events).error());
      continue;
    }
    for (auto& e : *events) {
      if (e.overflow) {
        collect_error(Error("event queue overflowed; some changes were not seen"));
        continue;
      }
      std::vector<fs::path> changed;
      {
        std::lock_guard lock(watch_mutex_);
        auto paths = by_wd_.find(e.wd);
        // The watch may have been ended after this event was queued.
        if (paths == by_wd_.end()) continue;
        // An event without a name concerns the watched path itself. If one folder is watched as
        // `/a` and `/b`, a change to `x` gives both `/a/x` and `/b/x`.
        for (const auto& p : paths->second) changed.push_back(e.name.empty() ? p : p / e.name);
        if (e.ignored) {
          // The folder went away: its watch no longer exists.
          for (const auto& p : paths->second) by_path_.erase(p);
          // With both tables cleared, a later `unwatch` of these paths does nothing and a new
          // `watch` registers them afresh.
          by_wd_.erase(paths);
          continue;
        }
      }
      for (auto& c : changed) collect(std::move(c));
    }
  }
}

void DebouncedWatcher::collect(fs::path changed) {
  {
    std::lock_guard lock(pending_mutex_);
    // A path already queued keeps its first time, so steady changes cannot postpone it: with a
    // quiet interval of 400 ms, changes at 0 and 300 fall due at 400.
    if (!pending_index_.insert(changed).second) return;
    pending_.emplace_back(std::move(changed), Clock::now());
  }
  pending_cv_.notify_all();
}

void DebouncedWatcher::collect_error(Error error) {
  {
    std::lock_guard lock(pending_mutex_);
    pending_errors_.push_back(std::move(error));
  }
  pending_cv_.notify_all();
}

void DebouncedWatcher::debounce_loop() {
  // Due paths are gathered on a tick of a quarter of the quiet interval, so a burst of
  // changes arrives as few batches rather than one per path.
  const auto tick = std::max(quiet_ / 4, std::chrono::milliseconds(1));
  std::unique_lock lock(pending_mutex_);
  for (;;) {
    pending_cv_.wait(lock,
                     [&] { return stopping_ || !pending_.empty() || !pending_errors_.empty(); });
    // Whatever is still queued at shutdown is dropped without a call to the handler.
    if (stopping_) return;
    // Errors already waiting skip the tick. The wait gives up the lock, so further changes can
    // join meanwhile.
    if (pending_errors_.empty()) pending_cv_.wait_for(lock, tick, [&] { return stopping_; });
    if (stopping_) return;

    std::vector<Error> errors;
    errors.swap(pending_errors_);
    std::vector<fs::path> batch;
    // One clock reading serves both passes, so the entries copied into the batch are exactly those
    // erased below.
    auto now = Clock::now();
    auto due = [&](const auto& entry) { return entry.second + quiet_ <= now; };
    for (auto& entry : pending_)
      if (due(entry)) {
        batch.push_back(entry.first);
        // Forgetting the path lets its next change start a new interval.
        pending_index_.erase(entry.first);
      }
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(), due), pending_.end());

    // The handler runs unlocked, so collecting goes on while it works and it may call `watch` or
    // `unwatch` itself.
    lock.unlock();
    for (auto& e : errors) handler_(tl::unexpected<Error>(std::move(e)));
    if (!batch.empty()) handler_(std::move(batch));
    lock.lock();
  }
}

}  // namespace quillmar::platform
