/*
 * Puts a real debounced watcher on temporary folders and checks which "dir-changed" events reach
 * the app's event sink. A file change goes through the debouncer to on_debounced_events, which
 * emits the parent folder's path, and Events stores that path for the test to wait on or count.
 * Since a missing event cannot be waited for, tests call settle as a barrier before they assert
 * that nothing more came. The last two tests use no file changes: one hands a batch straight to
 * the handler, the other runs the subscribe and unsubscribe commands.
 */
#include "commands/system/dir_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "core/log.h"
#include "support/temp_dir.h"

namespace quillmar {

using namespace quillmar::commands;
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Collects "dir-changed" payload paths.
class Events {
 public:
  // The sink holds a plain `this`, so the object must stay where it is and outlive the last event.
  // Paths are stored under the lock because events may arrive on a thread other than the test's.
  explicit Events(AppHandle& app) {
    app.set_event_sink([this](std::string_view event, const std::string& payload) {
      if (event != "dir-changed") return;
      std::lock_guard lock(mutex_);
      paths_.push_back(parse_json(payload).value()["path"].get<std::string>());
      cv_.notify_all();
    });
  }
  // Waits (bounded, generously) until `path` has been reported.
  bool wait_for(const fs::path& path) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before the first wait, so an event that is already stored returns
    // true at once; false means ten seconds passed without it.
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return count_locked(path) > 0; });
  }
  int count(const fs::path& path) {
    std::lock_guard lock(mutex_);
    return count_locked(path);
  }

 private:
  // The caller must hold mutex_, which is not recursive, so wait_for cannot use count() here.
  // Paths are compared as text: ask with the spelling the event carries, without a trailing slash.
  int count_locked(const fs::path& path) const {
    return static_cast<int>(std::count(paths_.begin(), paths_.end(), path.string()));
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> paths_;
};

// Members are built in this order and destroyed in reverse: the sink is in place before the
// watcher exists, and `state`, which owns the debouncer, goes before the `events` and `app` its
// callback reaches.
struct Watching {
  AppHandle app{AppPaths{}};
  Events events{app};
  std::unique_ptr<commands::DirWatchState> state;
  Watching() {
    // The callback keeps its own copy of the handle; what it emits must still reach the sink that
    // `events` set through `app`.
    AppHandle handle = app;
    auto debouncer = platform::DebouncedWatcher::create(
        commands::kDirWatchQuiet,
        [handle](auto batch) { on_debounced_events(handle, std::move(batch)); });
    state = std::make_unique<commands::DirWatchState>(std::move(debouncer).value());
  }
  // A change in a separate folder, watched last: once its event is in, every change made
  // before it has been reported too (earlier changes fall due first).
  void settle(const TempDir& root) {
    // Each call needs a new name (marker1, marker2, ...) because Events never forgets a path: with
    // a reused one, wait_for would return on the old event and settle nothing.
    fs::path marker = root / ("marker" + std::to_string(++markers_));
    fs::create_directory(marker);
    ASSERT_TRUE(state->subscribe(marker.string()));
    // Written only after the subscription, since a change made before it would not be reported.
    write_file(marker / "m", "x");
    ASSERT_TRUE(events.wait_for(marker));
  }
  int markers_ = 0;
};

// Repeated and trailing slashes and inner "." parts drop out of a key, but a leading "." stays,
// the root stays "/", and letter case counts.
TEST(DirWatch, KeysCompareAsPathComponents) {
  EXPECT_EQ(commands::dir_watch_key("/a/b/"), "/a/b");
  EXPECT_EQ(commands::dir_watch_key("/a//b"), "/a/b");
  EXPECT_EQ(commands::dir_watch_key("/a/./b/."), "/a/b");
  EXPECT_EQ(commands::dir_watch_key("./a/"), "./a");
  EXPECT_EQ(commands::dir_watch_key("/"), "/");
  EXPECT_NE(commands::dir_watch_key("/a/B"), dir_watch_key("/a/b"));
}

TEST(DirWatch, SubscriptionsAreCountedPerFolder) {
  TempDir root;
  Watching w;
  std::string dir = root.path().string();
  write_file(root / "file.txt", "x");

  ASSERT_TRUE(w.state->subscribe(dir + "/"));
  ASSERT_TRUE(w.state->subscribe(dir));
  EXPECT_EQ(w.state->count(dir), 2);
  // Subscribing to a file or a missing path reports success but counts nothing, so a caller cannot
  // tell from the result that a watch began.
  ASSERT_TRUE(w.state->subscribe((root / "file.txt").string()));
  ASSERT_TRUE(w.state->subscribe((root / "missing").string()));
  EXPECT_EQ(w.state->count((root / "file.txt").string()), 0);
  EXPECT_EQ(w.state->count((root / "missing").string()), 0);

  w.state->unsubscribe(dir);
  EXPECT_EQ(w.state->count(dir), 1);
  write_file(root / "a.jpg", "x");
  ASSERT_TRUE(w.events.wait_for(root.path())) << "still watched with one subscription left";

  w.state->unsubscribe(dir + "//");
  EXPECT_EQ(w.state->count(dir), 0);
  w.state->unsubscribe(dir);  // never subscribed any more: no effect
  // The baseline is taken before the write. settle also creates its marker folder inside root, so
  // a watch still alive on root would show up through that change as well.
  int before = w.events.count(root.path());
  write_file(root / "b.jpg", "x");
  w.settle(root);
  EXPECT_EQ(w.events.count(root.path()), before) << "no events after the last unsubscribe";
}

// Three tails give six pairs of different spellings. Each pair gets its own folder, w1 to w6, so
// no count carries over from the pair before.
TEST(DirWatch, AnySpellingOfTheFolderEndsTheWatchStartedByAnother) {
  TempDir root;
  Watching w;
  const std::vector<std::string> tails = {"", "/", "//"};
  int n = 0;
  for (const auto& sub_tail : tails) {
    for (const auto& unsub_tail : tails) {
      if (sub_tail == unsub_tail) continue;
      fs::path d = root / ("w" + std::to_string(++n));
      fs::create_directory(d);
      ASSERT_TRUE(w.state->subscribe(d.string() + sub_tail));
      write_file(d / "first", "x");
      ASSERT_TRUE(w.events.wait_for(d)) << sub_tail;
      w.state->unsubscribe(d.string() + unsub_tail);
      EXPECT_EQ(w.state->count(d.string()), 0);
      int before = w.events.count(d);
      write_file(d / "after", "x");
      w.settle(root);
      EXPECT_EQ(w.events.count(d), before)
          << "subscribed as '" << sub_tail << "', unsubscribed as '" << unsub_tail << "'";
    }
  }
}

TEST(DirWatch, ChangesGiveOneEventPerFolderAndBatch) {
  TempDir root;
  Watching w;
  fs::path a = root / "a", sub = root / "a" / "sub";
  fs::create_directories(sub);
  ASSERT_TRUE(w.state->subscribe(a.string()));

  for (int i = 0; i < 10; ++i) write_file(a / "same.txt", std::to_string(i));
  ASSERT_TRUE(w.events.wait_for(a));
  // The marker folder lies in root, not in `a`, so settling adds nothing to the count for `a`.
  w.settle(root);
  EXPECT_EQ(w.events.count(a), 1) << "repeated writes fold into one event";

  write_file(sub / "deep.txt", "x");
  w.settle(root);
  EXPECT_EQ(w.events.count(a), 1) << "watching is not recursive";
  EXPECT_EQ(w.events.count(sub), 0);

  for (int i = 0; i < 200; ++i) write_file(a / ("f" + std::to_string(i)), "x");
  fs::rename(a / "f0", a / "renamed");
  fs::remove(a / "f1");
  w.settle(root);
  // One event for `a` was counted before the burst, so it is taken off. The upper bound leaves
  // room for the 202 changes to be split over several batches.
  int burst = w.events.count(a) - 1;
  EXPECT_GE(burst, 1);
  EXPECT_LE(burst, 5) << "a burst reaches the page as a few events, not one per file";
}

TEST(DirWatch, AVanishedFolderCanBeWatchedAgainAfterResubscribing) {
  TempDir root;
  Watching w;
  fs::path d = root / "gone";
  fs::create_directory(d);
  ASSERT_TRUE(w.state->subscribe(d.string()));
  fs::remove_all(d);
  // The removal is reported as the path of `d` itself, and the handler names the parent of each
  // path. So the event carries root, although root was never subscribed.
  ASSERT_TRUE(w.events.wait_for(root.path())) << "the folder's own removal names its parent";

  // A separate watcher with an empty callback shows the error text for a missing folder without
  // touching the counts in w.state.
  auto missing = platform::DebouncedWatcher::create(commands::kDirWatchQuiet, [](auto) {}).value();
  auto r = missing->watch(d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "No such file or directory (os error 2)");

  fs::create_directory(d);
  // The old subscription is dropped before the new one is made, because the recreated folder is a
  // different one on disk from the folder first watched.
  w.state->unsubscribe(d.string());
  ASSERT_TRUE(w.state->subscribe(d.string()));
  write_file(d / "new", "x");
  EXPECT_TRUE(w.events.wait_for(d));
}

TEST(DirWatch, BatchHandlerNamesEachParentOnceAndSkipsNonUnicode) {
  AppHandle app{AppPaths{}};
  Events events(app);
  std::vector<std::string> warnings;
  log::set_sink([&](log::Level level, std::string_view, std::string_view msg) {
    if (level == log::Level::Warn) warnings.emplace_back(msg);
  });
  // The handler emits before it returns, so the counts below need no waiting. /x/a, /x/b and /x/d
  // give one event for /x although /y/c stands between them; "/" is its own parent; the parent
  // with byte FF is not valid UTF-8 and is left out.
  commands::on_debounced_events(
      app, std::vector<fs::path>{"/x/a", "/x/b", "/y/c", "/x/d", "/bad\xff/e", "/"});
  EXPECT_EQ(events.count("/x"), 1);
  EXPECT_EQ(events.count("/y"), 1);
  EXPECT_EQ(events.count("/"), 1);
  on_debounced_events(app, tl::unexpected<Error>(Error("queue overflowed")));
  // The sink refers to the local `warnings`, so it is removed before the test ends. The single
  // entry also shows that the skipped path raised no warning.
  log::set_sink(nullptr);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "dir watcher error: queue overflowed");
}

TEST(DirWatch, CommandsNeedTheInstalledState) {
  AppHandle app{AppPaths{}};
  commands::CommandContext missing("dir_watch_subscribe", Json{{"path", "/tmp"}}, app);
  auto r = commands::cmd_dir_watch_subscribe(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(),
            "state not managed for field `state` on command `dir_watch_subscribe`. The state must "
            "be registered before this command is used");

  TempDir root;
  // Installing registers the state that the first command failed to find; both commands then
  // answer JSON null and change the count for the folder.
  ASSERT_TRUE(commands::install_dir_watcher(app));
  CommandContext sub("dir_watch_subscribe", Json{{"path", root.path().string()}}, app);
  EXPECT_EQ(cmd_dir_watch_subscribe(sub).value(), Json(nullptr));
  EXPECT_EQ(app.state<commands::DirWatchState>()->count(root.path().string()), 1);
  CommandContext unsub("dir_watch_unsubscribe", Json{{"path", root.path().string()}}, app);
  EXPECT_EQ(commands::cmd_dir_watch_unsubscribe(unsub).value(), Json(nullptr));
  EXPECT_EQ(app.state<commands::DirWatchState>()->count(root.path().string()), 0);
}

}  // namespace
}  // namespace quillmar
