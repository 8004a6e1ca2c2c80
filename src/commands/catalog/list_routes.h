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
    w.statement_.emplace(QTRY(cached_bound(conn, q)));
    w.st().bind(static_cast<int>(q.params.size() + 1), w.pace_.get());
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
      if (!QTRY(st().step())) {
        done_ = true;
        break;
      }
      if (pace_->last_kept) {
        ids_.push_back(st().int64(0));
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
    const bool undated = st().is_null(1);
    if (!undated && st().column_type(1) != db::ColumnType::Integer)
      last_.reset();
    else
      last_ = PageKey{undated, undated ? 0 : st().int64(1), st().int64(0)};
  }

  db::Statement& st() { return **statement_; }

  std::unique_ptr<db::RowPace> pace_;  // bound to the statement, so it never moves
  // Kept on the connection; reset and unbound when the walk goes, so no pace stays bound.
  std::optional<db::StatementRef> statement_;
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

// How a text's set is read, table by table (the file names; the people and keywords): through
// the text search index with the query given, or by the text's LIKE over the whole table (its
// narrow index), with what that is expected to cost in walk visits.
struct TextPlan {
  std::optional<std::string> names_match, tags_match;  // none: the table is read whole
  double cost = 0;
  bool in_turns = false;  // read in turns: a table read whole hands out every row it reads
  bool untold = false;    // the counts could not tell the cost (which is then infinite)
  double told = 0;        // when untold, the cost samples of the index tell
  bool indexed() const { return names_match || tags_match; }
};

// What a candidate of the text search index costs, read, put in page order and checked, and
// what a file instance of a volume's or a folder's set costs alike, in visits of the walk of its
// filter, where a visit costs about 0.7 us (the school photographer's catalogue at 1,000,000
// assets). Where visits cost more (rows far apart in page order, long texts), the race measures
// the sets' reads and prices them lower (race_routes).
inline constexpr double kCandidateCost = 1.5, kPlaceRowCost = 1.5;

// The cheaper way for each table, from how many rows of the index hold each trigram of `match`
// (counted only as far as tells the ways apart): the index with the rarer trigrams only, the
// candidates then checked by the text's LIKE, or the table read whole. Without a usable match
// both tables are read whole. A plan that costs more than `worth` walk visits has an infinite
// cost; so has one that counts of `budget` index rows in all cannot tell, which is `untold`. A
// candidate costs `candidate_cost` visits.
Result<TextPlan> plan_text_set(db::Connection& conn, const std::optional<std::string>& match,
                               double worth, int64_t budget,
                               double candidate_cost = kCandidateCost);

// What a volume's or a folder's set (`d`) costs, in visits of the walk; infinite when it costs
// more than `worth`, or when its files are more than `budget`, which cannot tell (`untold`)
// unless samples of the files find far more than it is worth; `sampled` keeps what they found
// for the next call. A file costs `row_cost` visits.
struct PlaceCost {
  double cost = 0;
  bool untold = false;
};
Result<PlaceCost> place_set_cost(db::Connection& conn, const CatalogFilter& f, Driver d,
                                 double worth, int64_t budget, std::optional<double>& sampled,
                                 double row_cost = kPlaceRowCost);

// What a row of a set costs in walk visits, priced from the set's own reads in the race's turns
// (`read` their time, `rows` the rows they read) against the walk's time per visit (`visit`):
// reading a row is taken as a third of what it costs (read, put in page order and checked).
// None, so that the `assumed` cost holds, unless the reads went past 1,024 rows and price a row
// at least a fifth cheaper. A speed taken from the first rows errs (a text's file names are read
// before its people and keywords, which cost up to twice as much a row): a set takes over only
// where the walk's rest seems to cost twice the set, or the walk has had twice the set's cost.
std::optional<double> priced_from_reads(RouteClock::duration read, int64_t rows,
                                        RouteClock::duration visit, double assumed);

// The longer turn a set left untold, and priced from its reads, gets once: twice the time it
// needs to read the rest of the `told_rows` its samples tell at the speed of its reads so far
// (`read` for `rows`), at most a quarter of the walk's `rest`; none unless reading them and
// putting them all in page order (twice the reading) costs less than half that rest. A set
// whose reads are fast beside a slow walk would otherwise take half the walk's time in each turn
// and lose the race by little.
std::optional<RouteClock::duration> long_turn(double told_rows, int64_t rows,
                                              RouteClock::duration read, RouteClock::duration rest);

// A route through one filter's set: the set's asset ids read through its index (the text
// search index's candidates, the tables' matches of a text, the files on a volume or in
// a folder), then put in page order by whichever of two ways finishes first: a walk of the
// page order's index that only probes each id against the set, or the set's page keys read and
// sorted. Only the set's assets are then checked against every filter, in page order, until
// the page is full; a set that holds exactly the assets of the only filter given is not
// checked. Each part can stop and go on.
class SetRoute {
 public:
  // `plan` says how a text's set (Text or Tables) is read.
  static Result<SetRoute> start(db::Connection& conn, const CatalogFilter& f, Driver d,
                                const TextPlan& plan = {});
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
  // The rows read from the set's index or tables so far.
  int64_t rows_read() const;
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

// The walk's cost is not known in advance (it depends on where the matches lie); a set's often
// is, from the text search index's counts, the tables' sizes or the count of a volume's or a
// folder's files. The sets take a few steps first (one of no rows, or a few, is read whole
// there); then the walk, in turns of doubling time. The sets are counted once the walk has had
// four times what the counts may cost, or sooner when its matches (or their absence) say that
// its rest costs far more than the counts. Until the sets are counted, and afterwards for each
// set whose counts could not tell its cost within their budget, the sets read in turns beside
// the walk's, sharing half as much time as the walk has; before the counts (but for the tables
// read whole), twice as much while no match has come and as much while the matches say the walk
// has done less than a ninth of its work. A set read whole goes on alone from where the walk
// stopped. Of the sets left untold, one that samples tell to cost more than half the walk's
// rest takes no more turns, and one they tell to cost less than a quarter of it gets twice the
// walk's time. A text's set reads the trigrams that hold each of its characters once, not all of
// them (its candidates are checked anyway). Once counted, the cheapest set whose cost is known
// takes over once the walk has had a tenth of that cost and its matches so far say that its rest
// costs more than the set (or none has come), and at the latest when the walk has had twice the
// set's cost; a set known to cost more than the rest of the walk is worth takes no more turns. A
// set that takes over goes on from where the walk stopped (its route's walk is an index step and a
// probe, and only the set's assets are checked), alone.
Result<Chosen> race_routes(db::Connection& conn, const CatalogFilter& f,
                           const std::optional<std::string>& match, ListTrace& trace);

// One route run to its end: `d` is Walk for the walk, else the set it reads.
Result<Chosen> run_route(db::Connection& conn, const CatalogFilter& f, Driver d,
                         const std::optional<std::string>& match, ListTrace& trace);

// The driver of a route asked for by name; a route whose filter is not given walks.
Driver asked_driver(const CatalogFilter& f, TextRoute route, bool indexed);

bool has_filter(const CatalogFilter& f);

}  // namespace quillmar::commands::list_sql
