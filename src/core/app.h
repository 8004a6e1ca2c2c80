#pragma once
// The application handle: shared state looked up by type, the application's folders, events
// to the page and the runtime. Copies refer to the same application.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "core/error.h"
#include "core/json.h"
#include "core/runtime.h"

namespace quillmar {

// The application's folders. Empty paths are folders that could not be resolved.
struct AppPaths {
  std::filesystem::path data_dir;      // databases, secrets, derivatives
  std::filesystem::path cache_dir;     // browse caches
  std::filesystem::path resource_dir;  // the program's own folder: binaries/, models/
  std::filesystem::path temp_dir;      // private generated files (mode 0700)
};

// True while a matching run is active; the quit handling reads it.
struct PairvaneActive {
  std::atomic<bool> value{false};
};

// Receives every event for the page: name and compact JSON payload.
using EventSink = std::function<void(std::string_view event, const std::string& payload_json)>;

class AppHandle {
 public:
  explicit AppHandle(AppPaths paths);
  AppHandle(const AppHandle&) = default;
  AppHandle& operator=(const AppHandle&) = default;

  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(inner_->mutex);
    inner_->state[std::type_index(typeid(T))] = std::move(value);
  }
  // The registered state of type T, or null when none is registered.
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(inner_->mutex);
    auto it = inner_->state.find(std::type_index(typeid(T)));
    return it == inner_->state.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  Result<std::filesystem::path> data_dir() const;
  Result<std::filesystem::path> cache_dir() const;
  Result<std::filesystem::path> resource_dir() const;
  Result<std::filesystem::path> temp_dir() const;
  const AppPaths& paths() const { return inner_->paths; }

  void emit(std::string_view event, const Json& payload) const;
  void set_event_sink(EventSink sink);

  // Ends the process with `code`: through the shell's exit when one is attached, else at once.
  [[noreturn]] void exit(int code) const;
  void set_exit_hook(std::function<void(int)> hook);

  Runtime& runtime() const { return *inner_->runtime; }

 private:
  struct Inner {
    AppPaths paths;
    std::mutex mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> state;
    EventSink sink;
    std::function<void(int)> exit_hook;
    std::shared_ptr<Runtime> runtime;
  };
  std::shared_ptr<Inner> inner_;
};

}  // namespace quillmar
