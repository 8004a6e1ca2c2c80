#pragma once
// The folder watcher: the page subscribes to folders and hears "dir-changed" when entries
// directly inside them change. Subscriptions are counted per folder; watching is
// non-recursive and debounced (250 ms).

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.h"
#include "core/app.h"
#include "platform/debounced_watcher.h"

namespace quillmar::commands {

inline constexpr std::chrono::milliseconds kDirWatchQuiet{250};

// Shared state (key `state` of the commands): the watcher and the subscription counts.
class DirWatchState {
 public:
  explicit DirWatchState(std::unique_ptr<platform::DebouncedWatcher> debouncer)
      : debouncer_(std::move(debouncer)) {}

  // Null for a missing path or one that is not a folder; else counts and, for the first
  // subscription, watches. Failure: "watch subscribe failed: " + the watcher's text.
  Status subscribe(std::string_view path);
  void unsubscribe(std::string_view path);
  // Subscription count of a key (0 when absent).
  int count(std::string_view path) const;

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<platform::DebouncedWatcher> debouncer_;
  struct Subscription {
    int count = 0;
    std::filesystem::path watched;  // the one path given to the watcher, for its unwatch
  };
  std::map<std::string, Subscription> subscriptions_;  // keys in their component-wise form
};

// Keys compare as paths: repeated and trailing separators and "." components are dropped;
// letter case counts.
std::string dir_watch_key(std::string_view path);

// Sends one "dir-changed" per distinct parent folder of the batch's paths, in order.
void on_debounced_events(const AppHandle& app, Result<std::vector<std::filesystem::path>> events);

// Creates the watcher and registers its state. Error: "dir watcher init failed: " + text.
Status install_dir_watcher(AppHandle app, std::chrono::milliseconds quiet = kDirWatchQuiet);

Result<Json> cmd_dir_watch_subscribe(CommandContext& ctx);
Result<Json> cmd_dir_watch_unsubscribe(CommandContext& ctx);

}  // namespace quillmar::commands
