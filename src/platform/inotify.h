#pragma once
// inotify(7) with a wake-up descriptor, for one reader thread.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"

namespace quillmar::platform {

struct InotifyEvent {
  int wd = -1;
  std::string name;       // the entry inside the watched folder; empty for the folder itself
  bool overflow = false;  // the kernel queue overflowed: events were lost
  bool ignored = false;   // the watch is gone (folder deleted or unwatched)
};

class Inotify {
 public:
  static Result<std::unique_ptr<Inotify>> open();
  ~Inotify();
  Inotify(const Inotify&) = delete;
  Inotify& operator=(const Inotify&) = delete;

  // Watches the entries directly inside `path` (and the folder itself) for creation, deletion,
  // renames and writes. Watching an already watched folder answers the same descriptor.
  Result<int> add_watch(const std::filesystem::path& path);
  void remove_watch(int wd);

  // Waits until events arrive, `wake()` is called or `timeout` passes; answers what arrived.
  Result<std::vector<InotifyEvent>> wait(std::chrono::milliseconds timeout);
  void wake();

 private:
  Inotify(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) {}
  int fd_;
  int wake_fd_;
};

}  // namespace quillmar::platform
