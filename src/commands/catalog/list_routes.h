#pragma once
// The routes of a filtered catalogue page: a walk in page order and the filters' sets read
// through their indexes, each able to stop and go on, and the race between them.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/catalog/list.h"
#include "commands/catalog/list_statements.h"
#include "db/row_pace.h"
#include "db/sqlite.h"

namespace quillmar::commands::list_sql {

// The walk visits for a text the index cannot serve before the tables are read instead.
Result<int64_t> tables_walk_budget(db::Connection& conn, int64_t wanted);

// The text search index's query for the filter's text, or none when the index cannot serve it
// (a text of one or two characters, or an index still being built).
Result<std::optional<std::string>> usable_match(db::Connection& conn, const CatalogFilter& f);

// a + b for counts of rows (both 0 or more), held at the largest value instead of overflowing.
constexpr int64_t add_counts(int64_t a, int64_t b) {
  int64_t out = 0;
  return __builtin_add_overflow(a, b, &out) ? std::numeric_limits<int64_t>::max() : out;
}

// The number of matches that end the page: the offset's and the page's own.
inline int64_t page_end(const CatalogFilter& f) {
  return add_counts(std::max<int64_t>(f.offset, 0), std::max<int64_t>(f.limit, 1));
}

using RouteClock = std::chrono::steady_clock;

// An asset's place in page order: undated last, newest first, ties by id, newest first.
struct PageKey {
  bool undated = false;
  int64_t capture = 0, id = 0;
  bool operator<(const PageKey& o) const {
    if (undated != o.undated) return !undated;
    if (!undated && capture != o.capture) return capture > o.capture;
    return id > o.id;
  }
};

// A walk in page order that can stop and go on: it keeps its statement, so going on costs
// nothing that was not visited. The statement tests every asset itself and hands out only the
// matches, and the stops the walk asked for (db/row_pace.h), so a visit costs what it costs the
// plain statement.
class PageWalk {
 public:
  static Result<PageWalk> start(db::Connection& conn, const CatalogFilter& f) {
    PageWalk w;
    const PageQuery q = build_walk_query(f);
    w.pace_ = std::make_unique<db::RowPace>();
    w.statement_ = QTRY(prepare_bound(conn, q));
    w.statement_.bind(static_cast<int>(q.params.size() + 1), w.pace_.get());
    // The offset's matches are only counted, inside the statement.
    w.pace_->pass_over = std::max<int64_t>(f.offset, 0);
    w.wanted_ = page_end(f);
    return w;
  }

  // Visits assets until `visits` in all have been visited, the page is full or none is left;
  // answers whether the page is known (full, or every asset visited).
  Result<bool> walk_to(int64_t visits) { return walk(visits, RouteClock::time_point::max()); }
  // Visits assets until `until`, or as above.
  Result<bool> walk_until(RouteClock::time_point until) {
    return walk(std::numeric_limits<int64_t>::max(), until);
  }

  int64_t visited() const { return pace_->visits; }
  int64_t matched() const { return pace_->kept; }
  // The last asset visited, when its capture time is an integer or none (what a sort in C++
  // compares alike with SQLite).
  const std::optional<PageKey>& last() const { return last_; }
  std::vector<int64_t>& ids() { return ids_; }

 private:
  Result<bool> walk(int64_t visits, RouteClock::time_point until) {
    if (done_ || visited() >= visits) return done_;
    pace_->stop_at = visits;
    pace_->until = until;
    while (!done_) {
      if (!QTRY(statement_.step())) {
        done_ = true;
        break;
      }
      if (pace_->last_kept) {
        ids_.push_back(statement_.int64(0));
        if (matched() >= wanted_) done_ = true;
      }
      if (!done_ && pace_->stopped()) {
        note_last();
        break;
      }
    }
    return done_;
  }

  void note_last() {
    const bool undated = statement_.is_null(1);
    if (!undated && statement_.column_type(1) != db::ColumnType::Integer)
      last_.reset();
    else
      last_ = PageKey{undated, undated ? 0 : statement_.int64(1), statement_.int64(0)};
  }

  std::unique_ptr<db::RowPace> pace_;  // bound to the statement, so it never moves
  db::Statement statement_;
  int64_t wanted_ = 0;
  bool done_ = false;
  std::optional<PageKey> last_;
  std::vector<int64_t> ids_;
};

inline constexpr std::string_view driver_name(Driver d) {
  switch (d) {
    case Driver::Text:
      return "text set";
    case Driver::Tables:
      return "tables";
    case Driver::Volume:
      return "volume set";
    case Driver::Folder:
      return "folder set";
    default:
      return "walk";
  }
}

// A route through one filter's set: the set's asset ids read through its index (the text
// search index's candidates, the tables' matches of a short text, the files on a volume or in
// a folder), then put in page order by whichever of two ways finishes first: a walk of the
// page order's index that only probes each id against the set, or the set's page keys read and
// sorted. Only the set's assets are then checked against every filter, in page order, until
// the page is full. Each part can stop and go on.
class SetRoute {
 public:
  static Result<SetRoute> start(db::Connection& conn, const CatalogFilter& f, Driver d,
                                const std::string& match);
  SetRoute(SetRoute&&) noexcept;
  SetRoute& operator=(SetRoute&&) noexcept;
  ~SetRoute();

  // Reads the set until `until` or until it is read whole; answers whether it is.
  Result<bool> read(RouteClock::time_point until);
  // Goes on from where a walk stopped: the assets it visited, and the matches it found among
  // them, are the page's start.
  void go_on_from(PageWalk& walk);
  // Works until `until` or until the page is known; answers whether it is.
  Result<bool> run(RouteClock::time_point until);

  Driver driver() const;
  std::vector<int64_t>& ids();
  // The work done so far, added to the trace's counts.
  void add_to(ListTrace& t) const;

 private:
  struct State;
  explicit SetRoute(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// The page walked, or read through a set: the ids the route found.
struct Chosen {
  std::vector<int64_t> ids;
  Driver driver = Driver::Walk;
};

// Neither the walk nor a set's route knows its cost in advance (it depends on where the
// matches lie), so the walk and the reading of the filters' sets run in turns, each round twice
// the last: the walk answers if it fills the page first. The sets share half as much time as the
// walk has: the plain statement is itself a walk, so a page the walk answers costs at most half
// as much again as the plain statement, and one a set answers at most three times that set's
// read. A walk whose matches so far say it ends within its next turn skips the sets' turn
// before it (never two in a row). Once a set is read whole, the rest of the walk is cheaper as the
// set's route from where the walk stopped (a visit is then an index step and a probe, and only the
// set's assets are checked), so that goes on alone. No cost of any route is assumed; none runs much
// past what the cheaper costs on the catalogue at hand. A text of one or two characters races the
// walk against the tables' read alike.
Result<Chosen> race_routes(db::Connection& conn, const CatalogFilter& f,
                           const std::optional<std::string>& match, ListTrace& trace);

// One route run to its end: `d` is Walk for the walk, else the set it reads.
Result<Chosen> run_route(db::Connection& conn, const CatalogFilter& f, Driver d,
                         const std::string& match, ListTrace& trace);

// The driver of a route asked for by name; a route whose filter is not given walks.
Driver asked_driver(const CatalogFilter& f, TextRoute route, bool indexed);

bool has_filter(const CatalogFilter& f);

}  // namespace quillmar::commands::list_sql
