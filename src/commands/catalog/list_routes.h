#pragma once
// The routes of a filtered catalogue page: a walk in page order that can stop and go on, the
// filters' sets read through their indexes, and the choice between them as the walk goes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/catalog/list.h"
#include "commands/catalog/list_statements.h"
#include "db/sqlite.h"

namespace quillmar::commands::list_sql {

// The walk visits for a text the index cannot serve before the tables are read instead.
Result<int64_t> tables_walk_budget(db::Connection& conn, int64_t wanted);

// The text search index's query for the filter's text, or none when the index cannot serve it
// (a text of one or two characters, or an index still being built).
Result<std::optional<std::string>> usable_match(db::Connection& conn, const CatalogFilter& f);

// A walk in page order that can stop and go on: it keeps its statement, so going on costs
// nothing that was not visited.
class PageWalk {
 public:
  static Result<PageWalk> start(db::Connection& conn, const CatalogFilter& f) {
    PageWalk w;
    w.statement_ = QTRY(prepare_bound(conn, build_walk_query(f)));
    w.offset_ = std::max<int64_t>(f.offset, 0);
    w.wanted_ = w.offset_ + std::max<int64_t>(f.limit, 1);
    return w;
  }

  // Visits assets until `visits` in all have been visited, the page is full or none is left;
  // answers whether the page is known (full, or every asset visited).
  Result<bool> walk_to(int64_t visits) {
    while (!done_ && visited_ < visits) {
      if (!QTRY(statement_.step())) {
        done_ = true;
        break;
      }
      ++visited_;
      if (statement_.int64(1) == 0) continue;
      if (matched_++ >= offset_) ids_.push_back(statement_.int64(0));
      if (matched_ >= wanted_) done_ = true;
    }
    return done_;
  }

  int64_t visited() const { return visited_; }
  // The visits the rest of the page would take at the rate of matches seen so far.
  int64_t visits_to_fill() const {
    const double rest = static_cast<double>(wanted_ - matched_) * static_cast<double>(visited_) /
                        static_cast<double>(matched_ + 1);
    return rest >= 9e18 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(rest);
  }
  std::vector<int64_t>& ids() { return ids_; }

 private:
  db::Statement statement_;
  int64_t offset_ = 0, wanted_ = 0, visited_ = 0, matched_ = 0;
  bool done_ = false;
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

// The page walked, or read through a set: the ids the walk found, else the set's driver.
struct Chosen {
  std::optional<std::vector<int64_t>> ids;
  Driver driver = Driver::Walk;
};

// The walk in page order is cheap per asset, but how far it goes before the page is full
// depends on where the matches lie; a set route reads every asset of its filter wherever they
// lie. Neither is known in advance, so the walk goes on in doubling stretches, and after each
// the filters' sets are counted: one is read instead once it holds fewer entries than the walk
// has visited (so the walk never costs more than twice the set), or fewer than the walk would
// still visit at the rate of matches it has seen (so a page whose matches lie far away is not
// walked to). No cost is assumed of the catalogue's shape; the rate is measured on it.
Result<Chosen> choose_and_walk(db::Connection& conn, const CatalogFilter& f,
                               const std::optional<std::string>& match, ListTrace& trace);

// The page's asset ids through the text search index: its candidates that pass the other
// filters, in page order, each checked against the text only until the page is full. Checking
// after the sort spares the check of every candidate when most match (a text held far off in
// page order); a candidate that fails costs one check, as it would before the sort.
Result<std::vector<int64_t>> text_set_page(db::Connection& conn, const CatalogFilter& f,
                                           const std::string& match);

// The driver of a route asked for by name; a route whose filter is not given walks.
Driver asked_driver(const CatalogFilter& f, TextRoute route, bool indexed);

bool has_filter(const CatalogFilter& f);

}  // namespace quillmar::commands::list_sql
