/*
 * Implements folder lookup, event sending and process exit on the state that copies of the handle
 * share. The sink and the exit hook are copied under the mutex and called after its release, so a
 * callback may use the handle again without deadlock.
 */
#include "core/app.h"

#include <cstdlib>

#include "core/log.h"

namespace quillmar {

AppHandle::AppHandle(AppPaths paths) : inner_(std::make_shared<Inner>()) {
  inner_->paths = std::move(paths);
  inner_->runtime = std::make_shared<Runtime>();
}

// Fails on an empty path, since joining a file name to one would give a path relative to the
// working directory.
static Result<std::filesystem::path> known(const std::filesystem::path& p, std::string_view what) {
  if (p.empty()) return fail(fmt::format("unable to resolve the {} directory", what));
  return p;
}

Result<std::filesystem::path> AppHandle::data_dir() const { return known(inner_->paths.data_dir, "application data"); }
Result<std::filesystem::path> AppHandle::cache_dir() const { return known(inner_->paths.cache_dir, "local cache"); }
Result<std::filesystem::path> AppHandle::resource_dir() const { return known(inner_->paths.resource_dir, "resource"); }
Result<std::filesystem::path> AppHandle::temp_dir() const { return known(inner_->paths.temp_dir, "temporary"); }

void AppHandle::emit(std::string_view event, const Json& payload) const {
  EventSink sink;
  {
    std::lock_guard lock(inner_->mutex);
    sink = inner_->sink;
  }
  // Events sent before a sink is set are dropped, not queued.
  if (!sink) return;
  auto text = to_json_text(payload);
  if (!text) {
    LOG_WARN("quillmar_desktop_lib", "event {} not sent: {}", event, text.error().chain());
    return;
  }
  sink(event, *text);
}

void AppHandle::set_event_sink(EventSink sink) {
  std::lock_guard lock(inner_->mutex);
  inner_->sink = std::move(sink);
}

void AppHandle::exit(int code) const {
  std::function<void(int)> hook;
  {
    std::lock_guard lock(inner_->mutex);
    hook = inner_->exit_hook;
  }
  if (hook) hook(code);
  // Reached without a hook or when the hook returns. _Exit skips static destructors and atexit
  // handlers.
  std::_Exit(code);
}

void AppHandle::set_exit_hook(std::function<void(int)> hook) {
  std::lock_guard lock(inner_->mutex);
  inner_->exit_hook = std::move(hook);
}

}  // namespace quillmar
