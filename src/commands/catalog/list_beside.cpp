// The command's page: the race of routes, and the walk alone beside it on a second reader.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "commands/catalog/list.h"
#include "commands/catalog/list_routes.h"
#include "db/pool.h"
#include "platform/usable_cores.h"

namespace quillmar::commands {

namespace {

// Leaves a reader as the pool hands it out: no stop, no transaction (a snapshot ends by itself
// unless its last statement was stopped).
void release(db::ConnectionGuard& reader) {
  reader->stop_when(nullptr);
  if (!reader->autocommit()) (void)reader->exec("ROLLBACK");
}

// What the two sides share; the walk's side may outlive the page (it is not waited for once the
// race has answered), so it holds this too.
struct Sides {
  std::atomic<bool> stop_race{false}, stop_walk{false};
  std::atomic<int> first{-1};  // 0: the race answered first, 1: the walk
  std::mutex mutex;
  std::condition_variable done;
  bool walked = false;                         // the walk's side is done, under `mutex`
  std::optional<Result<RawJson>> walk_answer;  // set before the walk is told first
  ListTrace walk_trace;

  // Whether `me` answered first, and if so the other side is stopped.
  bool won(int me) {
    int none = -1;
    if (!first.compare_exchange_strong(none, me)) return false;
    (me == 0 ? stop_walk : stop_race) = true;
    return true;
  }
};

}  // namespace

Result<RawJson> catalog_list_text(db::DbPool& pool, const CatalogFilter& filter, ListTrace* trace) {
  auto race = pool.reader();
  const auto raced = [&] {
    return catalog_list_text(*race, filter, catalog::QueryForm::Indexed, TextRoute::Chosen, trace);
  };
  // Without a filter the page is the page order's index read at its offset, no race; on one
  // core the walk beside would only take the race's time.
  if (!list_sql::has_filter(filter) || platform::usable_cores() < 2) return raced();
  auto sides = std::make_shared<Sides>();
  // The helper takes the reader itself: a reader's lock is the holding thread's.
  const bool beside = pool.try_run_aside([sides, &pool, filter] {
    if (auto walk = pool.free_reader()) {
      (*walk)->stop_when(&sides->stop_walk);
      auto answer = catalog_list_text(**walk, filter, catalog::QueryForm::Indexed,
                                      TextRoute::PageWalk, &sides->walk_trace);
      // Kept before it is told first: the race's side takes it, without waiting for this
      // thread's wake, once `first` says the walk answered.
      if (answer) {
        sides->walk_answer = std::move(answer);
        sides->won(1);
      }
      release(*walk);
    }
    std::lock_guard lock(sides->mutex);
    sides->walked = true;
    sides->done.notify_all();
  });
  if (!beside) return raced();

  race->stop_when(&sides->stop_race);
  auto page = raced();
  release(race);
  // Each side's answer is the page of its own snapshot, so the race's stands even when the walk
  // had one first; the walk, not waited for, gives its reader back when its stop takes.
  if (page) {
    sides->won(0);
    return page;
  }
  // The race failed, stopped by the walk's answer or by a fault of its own: the walk's answer,
  // once it has one, else the race's failure.
  if (sides->first.load() != 1) {
    std::unique_lock lock(sides->mutex);
    sides->done.wait(lock, [&] { return sides->walked; });
    if (sides->first.load() != 1) return page;
  }
  if (trace) *trace = sides->walk_trace;
  return std::move(*sides->walk_answer);
}

}  // namespace quillmar::commands
