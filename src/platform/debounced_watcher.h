#pragma once
// A debounced, non-recursive folder watcher on inotify. Changes are collected per path; a
// path falls due one quiet interval after its first change, and all paths due at one tick
// reach the handler as one batch. Two threads of its own: the watch loop reading inotify and
// the debounce loop calling the handler.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/error.h"
#include "platform/inotify.h"

namespace quillmar::platform {

class DebouncedWatcher {
 public:
  // A batch of changed paths (a folder's entry, or the watched folder itself), or an error.
  using Handler = std::function<void(Result<std::vector<std::filesystem::path>>)>;

  static Result<std::unique_ptr<DebouncedWatcher>> create(std::chrono::milliseconds quiet,
                                                          Handler handler);
  ~DebouncedWatcher();
  DebouncedWatcher(const DebouncedWatcher&) = delete;
  DebouncedWatcher& operator=(const DebouncedWatcher&) = delete;

  // Starts watching `path` (absolute; a folder or a file). Returns once the watch is in place.
  // Each watch of a path needs one unwatch.
  Status watch(const std::filesystem::path& path);
  // Ends one watch of `path`; the kernel watch goes with the last one. Unknown paths are ignored.
  void unwatch(const std::filesystem::path& path);

 private:
  DebouncedWatcher(std::chrono::milliseconds quiet, Handler handler,
                   std::unique_ptr<Inotify> inotify);
  void watch_loop();
  void debounce_loop();
  void collect(std::filesystem::path changed);
  void collect_error(Error error);

  const std::chrono::milliseconds quiet_;
  Handler handler_;
  std::unique_ptr<Inotify> inotify_;

  struct Watched {
    int wd;
    int count;
  };
  std::mutex watch_mutex_;
  std::map<std::filesystem::path, Watched> by_path_;
  std::map<int, std::set<std::filesystem::path>> by_wd_;

  using Clock = std::chrono::steady_clock;
  std::mutex pending_mutex_;
  std::condition_variable pending_cv_;
  std::vector<std::pair<std::filesystem::path, Clock::time_point>> pending_;  // first-change order
  std::set<std::filesystem::path> pending_index_;
  std::vector<Error> pending_errors_;
  bool stopping_ = false;

  std::thread watch_thread_;
  std::thread debounce_thread_;
};

}  // namespace quillmar::platform
