/*
 * Watches folders and emits "dir-changed" with a folder's path when something in it changes.
 * Subscriptions are counted per normalized path: the first starts a watch, the last unsubscribe
 * ends it, and mutex_ guards the table. Events go from the debouncer's callback straight to
 * on_debounced_events, without touching the table. install_dir_watcher must have stored the state
 * in the app before the commands can find it.
 */
#include "commands/system/dir_watch.h"

#include <set>

#include "commands/page_path.h"
#include "core/log.h"
#include "core/text.h"

namespace quillmar::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "quillmar_desktop_lib::commands::dir_watch";

// The absolute form of a path, or nothing when the working directory cannot be read.
std::optional<fs::path> absolute_of(std::string_view path) {
  fs::path p(path);
  if (p.is_absolute()) return p;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return std::nullopt;
  return cwd / p;
}

}  // namespace

// Normalizes by text alone, without looking at the disk: repeated and trailing slashes and inner
// "." parts go, ".." and links stay. "/a//b/./c/" becomes "/a/b/c", while "./a" stays "./a".
std::string dir_watch_key(std::string_view path) {
  std::string out;
  bool absolute = !path.empty() && path.front() == '/';
  if (absolute) out = "/";
  size_t i = 0;
  bool first = true;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    // A leading "." stays (it means the working directory); inner ones are no-ops.
    if (!part.empty() && (part != "." || (first && !absolute))) {
      if (!out.empty() && out.back() != '/') out += '/';
      out += part;
      first = false;
    } else if (!part.empty()) {
      first = false;
    }
    i = j + 1;
  }
  return out;
}

Status DirWatchState::subscribe(std::string_view path) {
  std::error_code ec;
  // A path that is no directory is ignored and still reported as success, with nothing counted.
  if (!fs::is_directory(fs::path(path), ec)) return {};
  std::string key = dir_watch_key(path);
  std::lock_guard lock(mutex_);
  if (auto it = subscriptions_.find(key); it != subscriptions_.end()) {
    ++it->second.count;
    return {};
  }
  // The watcher sees the key's spelling, so every spelling of the folder ends the same watch.
  auto abs = absolute_of(key);
  if (!abs) return fail("watch subscribe failed: the working directory cannot be read");
  auto watched = debouncer_->watch(*abs);
  if (!watched) return fail("watch subscribe failed: " + watched.error().chain());
  // The entry is added after the watch has succeeded, so a failed attempt leaves no count behind.
  subscriptions_.emplace(std::move(key), Subscription{1, std::move(*abs)});
  return {};
}

void DirWatchState::unsubscribe(std::string_view path) {
  std::lock_guard lock(mutex_);
  auto it = subscriptions_.find(dir_watch_key(path));
  if (it == subscriptions_.end()) return;
  if (--it->second.count > 0) return;
  // Uses the absolute path stored at subscribe time, so a later change of the working directory
  // does not matter.
  debouncer_->unwatch(it->second.watched);
  subscriptions_.erase(it);
}

int DirWatchState::count(std::string_view path) const {
  std::lock_guard lock(mutex_);
  auto it = subscriptions_.find(dir_watch_key(path));
  return it == subscriptions_.end() ? 0 : it->second.count;
}

void on_debounced_events(const AppHandle& app, Result<std::vector<fs::path>> events) {
  if (!events) {
    LOG_WARN(kLogTarget, "dir watcher error: {}", events.error().chain());
    return;
  }
  std::set<fs::path> seen;
  for (const auto& changed : *events) {
    // "/photos/a.jpg" gives "/photos"; a root or a bare name has no usable parent and stands for
    // itself.
    fs::path dir =
        changed.has_relative_path() && changed.has_parent_path() ? changed.parent_path() : changed;
    // Ten changed files of one folder in a batch give one event.
    if (!seen.insert(dir).second) continue;
    const std::string& text = dir.native();
    // The path goes out as a JSON string, which must be UTF-8, so other folder names get no event.
    if (utf8_error(text)) continue;
    app.emit("dir-changed", Json{{"path", text}});
  }
}

Status install_dir_watcher(AppHandle app, std::chrono::milliseconds quiet) {
  // The callback holds its own copy of app, because it runs after this function has returned.
  auto debouncer = platform::DebouncedWatcher::create(
      quiet,
      [app](Result<std::vector<fs::path>> events) { on_debounced_events(app, std::move(events)); });
  if (!debouncer) return fail("dir watcher init failed: " + debouncer.error().chain());
  app.manage(std::make_shared<DirWatchState>(std::move(*debouncer)));
  return {};
}

Result<Json> cmd_dir_watch_subscribe(CommandContext& ctx) {
  auto state = QTRY(ctx.state<DirWatchState>("state"));
  auto path = QTRY(ctx.arg<PagePath>("path")).str();
  QTRY_VOID(state->subscribe(path));
  return Json(nullptr);
}

Result<Json> cmd_dir_watch_unsubscribe(CommandContext& ctx) {
  auto state = QTRY(ctx.state<DirWatchState>("state"));
  auto path = QTRY(ctx.arg<PagePath>("path")).str();
  state->unsubscribe(path);
  return Json(nullptr);
}

}  // namespace quillmar::commands
