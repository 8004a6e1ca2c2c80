#include "commands/catalog/list_routes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "core/text.h"
#include "db/text_search_index.h"

namespace quillmar::commands::list_sql {

namespace {

// How much of the catalogue a walk visits for a text the index cannot serve (one or two
// characters, or while the index is built) before the tables are read instead: a visit costs
// about 19 times what reading one asset's texts in the tables does (3.2 us against 0.17 us at
// 1,000,000 assets), so a walk of 1/128 of the assets that does not fill the page adds about
// 15 % to the tables' read, and one that does answers a common text (most short texts) at
// once (the walk stops at the page's last match). It may visit four times the page at least,
// so a small catalogue is walked whole.
constexpr int64_t kFirstWalkShare = 128;
constexpr int64_t kFirstWalkPages = 4;

// An upper bound of the number of assets, from the ends of the id range (any sign), each read
// at its end of the key (one query asking both would read the whole table).
Result<int64_t> asset_count_bound(db::Connection& conn) {
  return conn.query_one(
      "SELECT COALESCE((SELECT MAX(id) FROM cat_assets) - (SELECT MIN(id) FROM cat_assets) + "
      "1, 0)",
      [](db::Statement& s) { return s.int64(0); });
}

// An upper bound of the number of file instances, as above.
Result<int64_t> file_count_bound(db::Connection& conn) {
  return conn.query_one(
      "SELECT COALESCE((SELECT MAX(id) FROM cat_file_instances) - (SELECT MIN(id) FROM "
      "cat_file_instances) + 1, 0)",
      [](db::Statement& s) { return s.int64(0); });
}

// The first and last id of a table of this file's own.
Result<std::pair<int64_t, int64_t>> id_range(db::Connection& conn, std::string_view table) {
  return conn.query_one(fmt::format("SELECT COALESCE((SELECT MIN(id) FROM {0}), 0), "
                                    "COALESCE((SELECT MAX(id) FROM {0}), 0)",
                                    table),
                        [](db::Statement& s) {
                          return std::pair{s.int64(0), s.int64(1)};
                        });
}

// What a text's set costs, in walk visits (a walk visit of a text costs about 0.7 us at
// 1,000,000 assets): a row of the file names' narrow index read with the text's LIKE, and a row
// of the page order's index (the people and keywords) read alike; a candidate's is in the header.
constexpr double kNameRowCost = 0.2, kTagRowCost = 0.3;
// A table is read whole only when that costs less than half the index's candidates: reading
// visits every row, so a misjudged whole read costs far more work than misjudged candidates.
constexpr double kWholeReadMargin = 2.0;
// How many times its worth samples must tell a volume's or folder's files to be before a set
// past its count's budget is taken as too dear: samples of runs of ids can err by much.
constexpr double kSampledDearer = 2.0;
// A trigram held by more rows of the index than this many times the rarest cuts few
// candidates for the doclist it costs to read, so the set's query leaves it out.
constexpr int64_t kCommonerThanRarest = 8;

// The quoted terms of a text search index query ("abc" AND "bcd" ...).
std::vector<std::string> match_terms(const std::string& match) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < match.size()) {
    if (match[i] != '"') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < match.size() && !(match[j] == '"' && (j + 1 == match.size() || match[j + 1] != '"')))
      j += match[j] == '"' ? 2 : 1;
    out.push_back(match.substr(i, j + 1 - i));
    i = j + 1;
  }
  return out;
}

// A text's trigrams that hold each of its characters once (every third, and the last): their
// candidates are about as few as those of all its trigrams, for a third of the index's reading.
// Candidates are checked by the text's LIKE whichever trigrams found them.
std::optional<std::string> covering_match(const std::optional<std::string>& match) {
  if (!match) return match;
  const auto terms = match_terms(*match);
  std::string out;
  for (size_t k = 0; k < terms.size(); ++k) {
    if (k % 3 != 0 && k + 1 != terms.size()) continue;
    out += (out.empty() ? "" : " AND ") + terms[k];
  }
  return out;
}

// Rows of one index table that `query` matches, counted up to `cap`; `cap` when the index is
// gone.
Result<int64_t> count_term(db::Connection& conn, std::string_view table, const std::string& query,
                           int64_t cap) {
  // Kept on the connection: a text's plan counts each of its trigrams in each table.
  auto st = conn.cached(
      fmt::format("SELECT COUNT(*) FROM (SELECT 1 FROM {0} WHERE {0} MATCH ?1 LIMIT ?2)", table));
  if (!st) return cap;
  (*st)->bind(1, query).bind(2, cap);
  auto row = (*st)->step();
  if (!row || !*row) return cap;
  return (*st)->int64(0);
}

// Rows of one index table that `query` matches, told from four spans of a 256th of its rowids
// (`lo` to `hi`) each, spread over them; 0 when the index is gone.
Result<double> estimate_term(db::Connection& conn, std::string_view table, const std::string& query,
                             int64_t lo, int64_t hi) {
  const double range = static_cast<double>(hi) - static_cast<double>(lo) + 1;
  const auto span = static_cast<int64_t>(std::max(range / 256, 1.0));
  auto st = conn.cached(fmt::format(
      "SELECT COUNT(*) FROM {0} WHERE {0} MATCH ?1 AND rowid >= ?2 AND rowid < ?3", table));
  if (!st) return 0.0;
  int64_t n = 0;
  for (int k : {1, 3, 5, 7}) {
    const auto from = lo + static_cast<int64_t>(range * k / 8);
    (*st)->reset();
    (*st)->bind(1, query).bind(2, from).bind(3, add_counts(from, span));
    auto row = (*st)->step();
    if (!row || !*row) return 0.0;
    n += (*st)->int64(0);
  }
  return static_cast<double>(n) * range / static_cast<double>(4 * span);
}

// One table's part of a text plan: the index's query of the rarer terms and its candidates, or
// none when reading the table whole (`rows` rows at `row_cost` each) costs less; an infinite cost
// when both cost more than `worth`, or when counts cut short at `budget` rows could not tell.
struct TablePart {
  std::optional<std::string> match;
  double cost = 0;
  bool untold = false;  // the counts could not tell the table's cost within their budget
  double told = 0;      // when untold, the cost its samples tell
};
Result<TablePart> plan_table(db::Connection& conn, std::string_view table,
                             const std::vector<std::string>& terms, int64_t rows, double row_cost,
                             double candidate_cost, double worth, int64_t budget,
                             std::pair<int64_t, int64_t> rowids) {
  worth = std::max(worth, 0.0);
  const double scan = static_cast<double>(rows) * row_cost;
  const double whole = scan <= worth ? scan : std::numeric_limits<double>::infinity();
  // Past this many candidates the table read whole costs less, or the set more than it is worth.
  const int64_t cap =
      static_cast<int64_t>(std::min(kWholeReadMargin * scan, worth) / candidate_cost) + 1;
  // Every trigram is counted as far as the budget allows first: a rare one found there makes
  // the commoner ones needless to count further (they are left out of the query).
  const int64_t first = std::min(cap, budget);
  std::vector<std::optional<int64_t>> counts(terms.size());
  int64_t rarest = cap;
  for (size_t k = 0; k < terms.size(); ++k) {
    const int64_t n = QTRY(count_term(conn, table, terms[k], first));
    if (n >= first) continue;
    counts[k] = n;
    rarest = std::min(rarest, n);
  }
  if (rarest < cap) {
    std::string match;
    for (size_t k = 0; k < terms.size(); ++k) {
      if (!counts[k] || *counts[k] > rarest * kCommonerThanRarest) continue;
      match += (match.empty() ? "" : " AND ") + terms[k];
    }
    return TablePart{std::move(match), static_cast<double>(rarest) * candidate_cost};
  }
  // No trigram is rare within the counts, but all of them together may be, or be past the
  // counts (told from samples of the query that holds them all: no trigram alone holds fewer
  // rows than that). The samples come first: counting the query's rows reads the trigrams'
  // long lists as far as its last counted row, several times a trigram's count per row (10 ms
  // for 1,230 rows of seven common trigrams, half the set's own read), so a query that samples
  // tell to hold well past the budget is not counted.
  const double infinite = std::numeric_limits<double>::infinity();
  std::string all;
  for (const auto& term : terms) all += (all.empty() ? "" : " AND ") + term;
  std::optional<double> told;
  if (first < cap) told = QTRY(estimate_term(conn, table, all, rowids.first, rowids.second));
  const bool past_budget = told && *told >= kSampledDearer * static_cast<double>(first);
  if (terms.size() > 1 && !past_budget) {
    const int64_t n = QTRY(count_term(conn, table, all, first));
    if (n < first) return TablePart{std::move(all), static_cast<double>(n) * candidate_cost};
  }
  if (told && *told < static_cast<double>(cap))
    return TablePart{std::nullopt, infinite, true, *told * candidate_cost};
  return TablePart{std::nullopt, whole};
}

// The file instances a volume's or a folder's set reads, as a condition on the table.
PageQuery place_read(const CatalogFilter& f, Driver d) {
  PageQuery q;
  if (d == Driver::Volume) {
    q.sql = "volume_id = ?1";
    q.next(Param{f.volume_id, {}});
    return q;
  }
  q.next(Param{f.folder_volume_id, {}});
  if (f.folder->empty()) {
    q.sql = "volume_id = ?1 AND rel_path NOT LIKE '%/%'";
  } else {
    q.sql = "volume_id = ?1 AND rel_path >= ?2 AND rel_path < ?3";
    q.next(Param{std::nullopt, *f.folder + "/"});
    q.next(Param{std::nullopt, prefix_end(*f.folder + "/")});
  }
  return q;
}

// Ids per statement when a set's ids are looked up or checked: large enough that a statement's
// start is a small part of its cost, small enough that a turn ends near its time.
constexpr size_t kBatch = 256;
// Steps between looks at the clock.
constexpr int kStepsPerLook = 32;
// The first turn of the race; each round doubles it.
constexpr auto kFirstTurn = std::chrono::microseconds(100);
// What counting one trigram in one table, or one volume's or folder's files, costs at most
// within the counts' budgets, with the samples taken past them (about 0.15 to 0.3 ms at
// 1,000,000 assets).
constexpr auto kCountCost = std::chrono::microseconds(250);
// The share of the assets the walk visits alone before the sets are counted: the counts read
// the text search index's and the tables' pages, which a page the walk soon fills never touches.
constexpr int64_t kWalkAloneShare = 128;
// How many times what the counts may cost the walk's rest must seem to cost for the sets to be
// counted before the walk has had four times that: a rest told from matches that come in runs
// errs by half, so counts that cost an eighth of it still cost less than a quarter.
constexpr double kFarRest = 8;
// How many times what the walk has spent its matches must tell its rest to cost for the sets to
// share its time alike before the counts.
constexpr double kFarWalk = 8;

// Whether an id is in a set read whole: a bitmap over the ids' range when that is not much
// larger than the set, else a search of the sorted ids.
class Membership {
 public:
  explicit Membership(const std::vector<int64_t>& sorted) : sorted_(sorted) {
    if (sorted.empty()) return;
    low_ = sorted.front();
    const uint64_t span = static_cast<uint64_t>(sorted.back()) - static_cast<uint64_t>(low_);
    if (span / 64 > sorted.size() + 1024) return;
    bits_.assign(span / 64 + 1, 0);
    for (int64_t id : sorted) {
      const uint64_t k = static_cast<uint64_t>(id) - static_cast<uint64_t>(low_);
      bits_[k / 64] |= uint64_t{1} << (k % 64);
    }
  }
  bool has(int64_t id) const {
    if (bits_.empty()) return std::binary_search(sorted_.begin(), sorted_.end(), id);
    const uint64_t k = static_cast<uint64_t>(id) - static_cast<uint64_t>(low_);
    return k / 64 < bits_.size() && (bits_[k / 64] >> (k % 64) & 1);
  }

 private:
  const std::vector<int64_t>& sorted_;
  int64_t low_ = 0;
  std::vector<uint64_t> bits_;
};

}  // namespace

struct SetRoute::State {
  db::Connection* conn = nullptr;
  Driver driver = Driver::Walk;
  int64_t offset = 0, wanted = 0, matched = 0;
  bool done = false;
  bool exact = false;  // the set holds exactly the assets the filters keep: none is checked
  std::vector<int64_t> ids;
  int64_t read = 0, probed = 0, looked_up = 0, checked = 0;

  // Reading the set.
  std::vector<db::StatementRef> parts;  // kept on the connection, as the check is
  std::vector<int64_t> part_rows;       // the rows a part reads whole visits, when it does
  size_t next_part = 0;
  std::vector<int64_t> set;

  // Putting it in page order: the probing walk and the sort, each given the same time.
  bool read_whole = false, ordering = false;
  int64_t skip = 0;                // assets a walk visited before the set was read
  std::optional<PageKey> skip_to;  // the last of them, when its key sorts in C++
  std::optional<Membership> members;
  std::optional<db::StatementRef> probe, lookup, check;
  PageQuery test;  // every filter, as the walk words it; its last value is the ids' list
  RouteClock::duration probe_time{}, sort_time{};
  std::vector<int64_t> pending;  // candidates the probing walk met, not yet checked
  size_t met = 0;                // candidates the probing walk met
  size_t batch = 16;
  size_t looked = 0;  // set entries whose page key was read
  std::vector<PageKey> keys;
  bool odd_keys = false;  // a capture time that is not an integer: SQLite sorts the set then

  // Checking the sorted set.
  bool sorted = false;
  std::vector<int64_t> order;
  size_t next_check = 0;

  // Checks the given candidates, in the order given, against every filter.
  Status check_ids(std::span<const int64_t> batch_ids) {
    if (batch_ids.empty() || done) return {};
    if (exact) {
      for (int64_t id : batch_ids) {
        if (matched++ >= offset) ids.push_back(id);
        if (matched >= wanted) {
          done = true;
          break;
        }
      }
      return {};
    }
    db::Statement& st = **check;
    st.reset();
    bind_params(st, test.params);
    st.bind(static_cast<int>(test.params.size() + 1), json_ids(batch_ids));
    while (!done && QTRY(st.step())) {
      ++checked;
      if (st.int64(1) == 0) continue;
      if (matched++ >= offset) ids.push_back(st.int64(0));
      if (matched >= wanted) done = true;
    }
    return {};
  }

  // Whether the candidates not yet checked can still reach the page.
  bool can_reach(size_t unchecked) const {
    return add_counts(matched, static_cast<int64_t>(unchecked)) > offset;
  }

  Result<bool> read_set(RouteClock::time_point until) {
    for (int n = 0; next_part < parts.size(); ++n) {
      if (n % kStepsPerLook == 0 && n && RouteClock::now() >= until) return false;
      db::Statement& part = *parts[next_part];
      if (QTRY(part.step())) {
        ++read;
        if (part.column_count() > 1 && part.int64(1) == 0) continue;
        set.push_back(part.int64(0));
      } else {
        read = add_counts(read, part_rows[next_part]);
        ++next_part;
      }
    }
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    parts.clear();
    if (!can_reach(set.size())) done = true;
    return true;
  }

  Status start_ordering() {
    ordering = true;
    members.emplace(set);
    probe.emplace(QTRY(conn->cached(
        fmt::format("SELECT a.id FROM cat_assets a ORDER BY {} LIMIT -1 OFFSET ?1", kKeyOrder))));
    (*probe)->bind(1, skip);
    lookup.emplace(QTRY(
        conn->cached("SELECT a.id, a.capture_at FROM json_each(?1) v CROSS JOIN cat_assets a ON "
                     "a.id = v.value")));
    keys.reserve(set.size());
    return {};
  }

  // A few steps of the probing walk; true when it has seen the page's last match or every
  // asset.
  Result<bool> probe_some() {
    db::Statement& walk = **probe;
    for (int n = 0; n < kStepsPerLook && !done; ++n) {
      const bool row = QTRY(walk.step());
      if (row) {
        ++probed;
        const int64_t id = walk.int64(0);
        if (!members->has(id)) continue;
        pending.push_back(id);
        ++met;
        if (pending.size() < batch && met < set.size()) continue;
      }
      QTRY_VOID(check_ids(pending));
      pending.clear();
      batch = std::min(batch * 2, kBatch);
      if (!row || met == set.size() || !can_reach(set.size() - met)) done = true;
    }
    return done;
  }

  // One batch of the set's page keys; true when all are read and the set is sorted.
  Result<bool> look_up_some() {
    const size_t n = std::min(kBatch, set.size() - looked);
    db::Statement& look = **lookup;
    look.reset();
    look.bind(1, json_ids(std::span(set).subspan(looked, n)));
    while (QTRY(look.step())) {
      ++looked_up;
      PageKey k{look.is_null(1), 0, look.int64(0)};
      if (!k.undated) {
        if (look.column_type(1) != db::ColumnType::Integer) odd_keys = true;
        k.capture = look.int64(1);
      }
      keys.push_back(k);
    }
    looked += n;
    if (looked < set.size()) return false;
    order.reserve(keys.size());
    if (odd_keys) {
      db::Statement st = QTRY(conn->prepare(fmt::format(
          "SELECT a.id FROM json_each(?1) v CROSS JOIN cat_assets a ON a.id = v.value ORDER BY "
          "{}",
          kPageOrder)));
      st.bind(1, json_ids(set));
      while (QTRY(st.step())) order.push_back(st.int64(0));
    } else {
      std::sort(keys.begin(), keys.end());
      for (const auto& k : keys) order.push_back(k.id);
    }
    // What the walk and the probing walk checked is the sorted set's start: checking goes on
    // after it, or from the start when the walk's last key does not compare in C++.
    if (skip > 0 && (odd_keys || !skip_to)) {
      matched = 0;
      ids.clear();
      next_check = 0;
    } else {
      const auto walked =
          skip_to ? std::partition_point(keys.begin(), keys.end(),
                                         [&](const PageKey& k) { return !(*skip_to < k); }) -
                        keys.begin()
                  : 0;
      next_check = static_cast<size_t>(walked) + (met - pending.size());
    }
    pending.clear();
    probe.reset();
    keys = {};
    sorted = true;
    return true;
  }

  Result<bool> check_sorted(RouteClock::time_point until) {
    while (!done && next_check < order.size()) {
      if (!can_reach(order.size() - next_check)) break;
      const size_t n = std::min(batch, order.size() - next_check);
      QTRY_VOID(check_ids(std::span(order).subspan(next_check, n)));
      next_check += n;
      batch = std::min(batch * 2, kBatch);
      if (RouteClock::now() >= until) return done || next_check == order.size();
    }
    done = true;
    return true;
  }

  Result<bool> read_until(RouteClock::time_point until) {
    if (!read_whole) read_whole = QTRY(read_set(until));
    return read_whole;
  }

  Result<bool> run(RouteClock::time_point until) {
    if (done) return true;
    if (!ordering) {
      if (!QTRY(read_until(until))) return false;
      if (done) return true;
      QTRY_VOID(start_ordering());
    }
    while (!sorted) {
      // Whichever of the two has had less time goes on.
      const auto t0 = RouteClock::now();
      if (probe_time <= sort_time) {
        const bool known = QTRY(probe_some());
        probe_time += RouteClock::now() - t0;
        if (known) return true;
      } else {
        QTRY(look_up_some());
        sort_time += RouteClock::now() - t0;
      }
      if (RouteClock::now() >= until) return false;
    }
    return check_sorted(until);
  }
};

SetRoute::SetRoute(std::unique_ptr<State> s) : s_(std::move(s)) {}
SetRoute::SetRoute(SetRoute&&) noexcept = default;
SetRoute& SetRoute::operator=(SetRoute&&) noexcept = default;
SetRoute::~SetRoute() = default;

Result<SetRoute> SetRoute::start(db::Connection& conn, const CatalogFilter& f, Driver d,
                                 const TextPlan& plan) {
  auto s = std::make_unique<State>();
  s->conn = &conn;
  s->driver = d;
  s->offset = std::max<int64_t>(f.offset, 0);
  s->wanted = page_end(f);
  auto add = [&](std::string_view sql, int64_t rows_read = 0) -> Result<db::Statement*> {
    s->parts.push_back(QTRY(conn.cached(sql)));
    s->part_rows.push_back(rows_read);
    return &*s->parts.back();
  };
  const bool text = d == Driver::Text || d == Driver::Tables;
  if (text) {
    const std::string pattern = *text_pattern(f);
    // One table's part: its index's candidates, or the table read whole by the text's LIKE.
    // Read in turns, every row comes out with whether it matches, so that a step never scans
    // far for the next match and a turn ends on time.
    auto read_table = [&](const std::optional<std::string>& match, std::string_view indexed,
                          std::string_view table, std::string_view ids, std::string_view test,
                          int64_t rows) -> Status {
      if (match) {
        QTRY(add(indexed))->bind(1, *match);
      } else if (plan.in_turns) {
        QTRY(add(fmt::format("SELECT {}, {} FROM {}", ids, test, table)))->bind(1, pattern);
      } else {
        QTRY(add(fmt::format("SELECT {} FROM {} WHERE {}", ids, table, test), rows))
            ->bind(1, pattern);
      }
      return {};
    };
    QTRY_VOID(read_table(plan.names_match,
                         "SELECT fi.asset_id FROM cat_search_names CROSS JOIN cat_file_instances "
                         "fi ON fi.id = cat_search_names.rowid WHERE cat_search_names MATCH ?1",
                         "cat_file_instances", "asset_id", "filename LIKE ?1 COLLATE NOCASE",
                         plan.names_match || plan.in_turns ? 0 : QTRY(file_count_bound(conn))));
    QTRY_VOID(read_table(
        plan.tags_match, "SELECT rowid FROM cat_search_tags WHERE cat_search_tags MATCH ?1",
        "cat_assets", "id", "people LIKE ?1 COLLATE NOCASE OR keywords LIKE ?1 COLLATE NOCASE",
        plan.tags_match || plan.in_turns ? 0 : QTRY(asset_count_bound(conn))));
    // The tables' LIKE is the text's own test.
    s->exact = !plan.indexed() && !f.volume_id && !(f.folder_volume_id && f.folder);
  } else {
    PageQuery q = place_read(f, d);
    bind_params(*QTRY(add("SELECT asset_id FROM cat_file_instances WHERE " + q.sql)), q.params);
    s->exact = d == Driver::Volume && !text_pattern(f) && !(f.folder_volume_id && f.folder);
  }
  const std::string where = filter_conditions(f, s->test);
  const size_t list = s->test.next(Param{std::nullopt, {}});
  s->test.params.pop_back();
  s->check.emplace(QTRY(conn.cached(fmt::format(
      "SELECT a.id, CASE WHEN {} THEN 1 ELSE 0 END FROM json_each(?{}) v CROSS JOIN cat_assets a "
      "ON a.id = v.value",
      where, list))));
  return SetRoute(std::move(s));
}

void SetRoute::go_on_from(PageWalk& walk) {
  s_->skip = walk.visited();
  s_->skip_to = walk.last();
  s_->matched = walk.matched();
  s_->ids = std::move(walk.ids());
}
Result<bool> SetRoute::read(RouteClock::time_point until) {
  return s_->read_until(until);
}
Result<bool> SetRoute::run(RouteClock::time_point until) {
  return s_->run(until);
}
Driver SetRoute::driver() const {
  return s_->driver;
}
std::vector<int64_t>& SetRoute::ids() {
  return s_->ids;
}
int64_t SetRoute::rows_read() const {
  return s_->read;
}
void SetRoute::add_to(ListTrace& t) const {
  t.read += s_->read;
  t.probed += s_->probed;
  t.looked_up += s_->looked_up;
  t.checked += s_->checked;
}

namespace {

// The volume's and the folder's sets, when those filters are given.
std::vector<Driver> place_drivers(const CatalogFilter& f) {
  std::vector<Driver> out;
  if (f.volume_id) out.push_back(Driver::Volume);
  if (f.folder_volume_id && f.folder) out.push_back(Driver::Folder);
  return out;
}

// The walk's share of a known set's cost it has before the set may take over, and the most it
// has.
constexpr double kWalkFirstShare = 0.1, kWalkMostShare = 2.0;
// How much more than the set the rest of the walk must seem to cost for the set to take over: a
// rest told from matches that come in runs errs by as much.
constexpr double kRestMargin = 2.0;
// What reading a row of a set is of all that the row costs (read, put in page order and
// checked): in the school photographer's catalogue a candidate is read in about 0.35 us and costs
// 1.5 visits of 0.7 us in all. The rows a set must have read before its speed prices it, and how
// many times cheaper than assumed that speed must price them for the price to hold (the assumed
// costs hold where a visit costs what they say; a common surname's visits deep in the pages cost
// 2.2 us, and its candidates about 1.1 visits).
constexpr double kReadShare = 1.0 / 3;
constexpr int64_t kMeasuredRows = 1024;
constexpr double kMeasuredCheaper = 1.25;

// What a row of a set is assumed to cost, in visits, until its reads price it.
double assumed_row_cost(Driver d) {
  return d == Driver::Volume || d == Driver::Folder ? kPlaceRowCost : kCandidateCost;
}

}  // namespace

std::optional<double> priced_from_reads(RouteClock::duration read, int64_t rows,
                                        RouteClock::duration visit, double assumed) {
  if (rows < kMeasuredRows || visit.count() <= 0) return std::nullopt;
  const double row = static_cast<double>(read.count()) / static_cast<double>(rows);
  const double measured = row / kReadShare / static_cast<double>(visit.count());
  if (measured > assumed / kMeasuredCheaper) return std::nullopt;
  return measured;
}

std::optional<RouteClock::duration> long_turn(double told_rows, int64_t rows,
                                              RouteClock::duration read,
                                              RouteClock::duration rest) {
  if (rows < kMeasuredRows) return std::nullopt;
  const double row = static_cast<double>(read.count()) / static_cast<double>(rows);
  const double left = std::max(told_rows - static_cast<double>(rows), 0.0) * row;
  const double order = (1 / kReadShare - 1) * told_rows * row;
  const auto rest_ns = static_cast<double>(rest.count());
  if (left <= 0 || kRestMargin * (left + order) > rest_ns) return std::nullopt;
  return RouteClock::duration(
      static_cast<int64_t>(std::min(2 * left, rest_ns / (2 * kRestMargin))));
}

Result<TextPlan> plan_text_set(db::Connection& conn, const std::optional<std::string>& match,
                               double worth, int64_t budget, double candidate_cost) {
  const auto assets = QTRY(asset_count_bound(conn));
  const auto files = QTRY(file_count_bound(conn));
  if (!match) {
    const double whole =
        static_cast<double>(files) * kNameRowCost + static_cast<double>(assets) * kTagRowCost;
    return TextPlan{std::nullopt, std::nullopt,
                    whole <= worth ? whole : std::numeric_limits<double>::infinity()};
  }
  const auto terms = match_terms(*match);
  // The counts share the budget.
  const int64_t each =
      std::max<int64_t>(budget / static_cast<int64_t>(2 * (terms.size() + 1)), 256);
  const TablePart names =
      QTRY(plan_table(conn, "cat_search_names", terms, files, kNameRowCost, candidate_cost, worth,
                      each, QTRY(id_range(conn, "cat_file_instances"))));
  if (std::isinf(names.cost))
    return TextPlan{std::nullopt, std::nullopt, names.cost, false, names.untold, names.told};
  const TablePart tags =
      QTRY(plan_table(conn, "cat_search_tags", terms, assets, kTagRowCost, candidate_cost,
                      worth - names.cost, each, QTRY(id_range(conn, "cat_assets"))));
  return TextPlan{names.match, tags.match,  names.cost + tags.cost,
                  false,       tags.untold, names.cost + tags.told};
}

Result<PlaceCost> place_set_cost(db::Connection& conn, const CatalogFilter& f, Driver d,
                                 double worth, int64_t budget, std::optional<double>& sampled,
                                 double row_cost) {
  // A set that costs more than it is worth is not counted further, nor one past the budget.
  const auto cap = static_cast<int64_t>(std::max(worth, 0.0) / row_cost) + 1;
  const int64_t counted = std::min(cap, std::max<int64_t>(budget, 1));
  PageQuery q = place_read(f, d);
  const size_t limit = q.next(Param{counted, {}});
  db::Statement st = QTRY(conn.prepare(fmt::format(
      "SELECT COUNT(*) FROM (SELECT 1 FROM cat_file_instances WHERE {} LIMIT ?{})", q.sql, limit)));
  bind_params(st, q.params);
  QTRY(st.step());
  const int64_t n = st.int64(0);
  const double infinite = std::numeric_limits<double>::infinity();
  if (n < counted) return PlaceCost{static_cast<double>(n) * row_cost, false};
  if (counted == cap) return PlaceCost{infinite, false};
  // Past the budget, samples of the files (taken once) tell a set far dearer than it is worth;
  // a set they find near its worth stays untold.
  if (!sampled) {
    const auto [lo, hi] = QTRY(id_range(conn, "cat_file_instances"));
    const double range = static_cast<double>(hi) - static_cast<double>(lo) + 1;
    // Sixteen spans of a 4096th of the ids each: a 256th of the files in all, read row by row.
    constexpr int kSpans = 16;
    const auto span = static_cast<int64_t>(std::max(range / 4096, 1.0));
    const size_t from = q.next(Param{int64_t{0}, {}}), to = q.next(Param{int64_t{0}, {}});
    db::Statement sample = QTRY(conn.prepare(fmt::format(
        "SELECT COUNT(*) FROM cat_file_instances NOT INDEXED WHERE id >= ?{} AND id < ?{} AND {}",
        from, to, q.sql)));
    int64_t files = 0;
    for (int k = 0; k < kSpans; ++k) {
      const auto start = lo + static_cast<int64_t>(range * (2 * k + 1) / (2 * kSpans));
      q.params[from - 1].integer = start;
      q.params[to - 1].integer = add_counts(start, span);
      sample.reset();
      bind_params(sample, q.params);
      QTRY(sample.step());
      files += sample.int64(0);
    }
    sampled = static_cast<double>(files) * range / static_cast<double>(kSpans * span);
  }
  const double told = *sampled;
  return PlaceCost{infinite, told < kSampledDearer * static_cast<double>(cap)};
}

Result<int64_t> tables_walk_budget(db::Connection& conn, int64_t wanted) {
  const int64_t assets = QTRY(asset_count_bound(conn));
  const int64_t pages = wanted > assets / kFirstWalkPages ? assets : wanted * kFirstWalkPages;
  return std::max(assets / kFirstWalkShare, std::min(assets, pages));
}

Result<std::optional<std::string>> usable_match(db::Connection& conn, const CatalogFilter& f) {
  if (!text_pattern(f)) return std::optional<std::string>();
  auto query = db::text_search_match(trim_white_space(*f.text));
  if (!query || !QTRY(db::text_search_index_complete(conn))) return std::optional<std::string>();
  return query;
}

Result<Chosen> race_routes(db::Connection& conn, const CatalogFilter& f,
                           const std::optional<std::string>& full_match, ListTrace& trace) {
  const std::optional<std::string> match = covering_match(full_match);
  PageWalk walk = QTRY(PageWalk::start(conn, f));
  // The filters' sets, read in the walk's turns as far as their turns reach.
  std::vector<SetRoute> racing;
  if (text_pattern(f)) {
    TextPlan whole{match, match, 0, true};
    racing.push_back(QTRY(SetRoute::start(conn, f, match ? Driver::Text : Driver::Tables, whole)));
  }
  for (Driver d : place_drivers(f)) racing.push_back(QTRY(SetRoute::start(conn, f, d)));
  // The cheapest filter's set as priced, once the walk has not ended in its first turns.
  std::optional<SetRoute> priced;
  double priced_cost = 0;
  auto finish = [&](std::vector<int64_t>& ids, Driver d) {
    trace.visited = walk.visited();
    for (const auto& s : racing) s.add_to(trace);
    if (priced) priced->add_to(trace);
    return Chosen{std::move(ids), d};
  };
  // Each route ends on the rows it reads; the turns stop growing at a day, far past any read.
  const RouteClock::duration longest = std::chrono::hours(24);
  RouteClock::duration walked{};
  const int64_t assets = QTRY(asset_count_bound(conn));
  double counted = 0;              // the most a set was worth when the sets were last counted
  int64_t counted_at = 0;          // the walk's visits then
  std::vector<Driver> untold;      // the sets those counts could not tell the cost of
  std::vector<Driver> kept_early;  // the sets counts taken early kept in the race, too dear
  auto in = [](const std::vector<Driver>& v, Driver d) {
    return std::find(v.begin(), v.end(), d) != v.end();
  };
  std::optional<double> sampled[2];  // the volume's and the folder's files told from samples
  // What each set's reads in the race's turns have taken, and the rows they read, by driver.
  struct ReadSpeed {
    RouteClock::duration time{};
    int64_t rows = 0;
  };
  ReadSpeed speed[5];
  // One set's turn until `share` has passed, its time and rows kept for pricing; whether it read
  // the set whole.
  auto read_turn = [&](SetRoute& s, RouteClock::duration share) -> Result<bool> {
    const int k = static_cast<int>(s.driver());
    const auto r0 = RouteClock::now();
    const bool whole = QTRY(s.read(r0 + share));
    speed[k].time += RouteClock::now() - r0;
    speed[k].rows = s.rows_read();
    return whole;
  };
  // A set that takes over goes on alone from where the walk stopped, to the page's end.
  auto take_over = [&](SetRoute& s) -> Result<Chosen> {
    s.go_on_from(walk);
    QTRY(s.run(RouteClock::time_point::max()));
    return finish(s.ids(), s.driver());
  };
  // What a row of each set costs in visits, as last priced: as assumed, or as its own reads
  // price it (then at least a fifth cheaper). A visit's cost varies tenfold with the catalogue's
  // layout (rows far apart in page order, long texts), a row read in an index's order far less.
  double row_cost[5];
  for (Driver d : {Driver::Walk, Driver::Text, Driver::Tables, Driver::Volume, Driver::Folder})
    row_cost[static_cast<int>(d)] = assumed_row_cost(d);
  auto repriced = [&](Driver d) { return row_cost[static_cast<int>(d)] < assumed_row_cost(d); };
  auto price_rows = [&](Driver d) {
    const int k = static_cast<int>(d);
    const auto visit = walked / std::max<int64_t>(walk.visited(), 1);
    row_cost[k] = priced_from_reads(speed[k].time, speed[k].rows, visit, assumed_row_cost(d))
                      .value_or(assumed_row_cost(d));
    return row_cost[k];
  };
  bool had_long_turn[5] = {false, false, false, false, false};  // given once, by long_turn
  // Whether the volume's or the folder's set was left untold by its samples: its count is not
  // taken again (the set's own read in the race's turns goes as far, at no more cost).
  bool left_to_race[2] = {false, false};
  double text_told = 0;  // what samples of the index tell the text's set to cost, when untold
  // What samples tell a racing set to cost, in visits.
  auto told = [&](Driver d) {
    if (d == Driver::Volume || d == Driver::Folder)
      return row_cost[static_cast<int>(d)] * sampled[d == Driver::Volume ? 0 : 1].value_or(0);
    return text_told;
  };
  // What counting the sets may cost: the walk has four times as much before they are counted,
  // so a page that a walk soon fills, or that the turns' sets soon answer, pays little for them.
  const RouteClock::duration counts_cost =
      kCountCost * static_cast<int64_t>((match             ? 2 * match_terms(*match).size()
                                         : text_pattern(f) ? 1
                                                           : 0) +
                                        place_drivers(f).size());
  // The sets' first steps come before the walk's: a set of no rows, or of a few (a word no
  // photo holds), is read whole in them and answers the page at its own cost.
  for (auto& s : racing)
    if (QTRY(read_turn(s, kFirstTurn / 4))) return take_over(s);
  bool skipped = false;
  RouteClock::duration race_turn = kFirstTurn;
  for (RouteClock::duration turn = kFirstTurn;;) {
    ++trace.turns;
    const auto t0 = RouteClock::now();
    if (QTRY(walk.walk_until(t0 + turn))) return finish(walk.ids(), Driver::Walk);
    const auto walk_time = RouteClock::now() - t0;
    walked += walk_time;
    const double spent = static_cast<double>(walked.count());
    std::optional<double> rest;
    if (walk.matched() > 0)
      rest = static_cast<double>(page_end(f) - walk.matched()) /
             static_cast<double>(walk.matched()) * spent;
    // A set is of use only if it costs less than the rest of the walk, in visits: what the
    // walk's matches say, at most the assets not yet visited. Counting a set's size stops
    // there, and a walk whose rest grows past twice what was counted counts again.
    const double worth =
        std::min(rest ? *rest * static_cast<double>(walk.visited()) / std::max(spent, 1.0)
                      : std::numeric_limits<double>::infinity(),
                 static_cast<double>(std::max<int64_t>(assets - walk.visited(), 0)));
    // The sets are counted once the walk has visited a 128th of the assets and had four times
    // what that may cost, or sooner when its matches say its rest costs eight times as much
    // (from a 512th), or when none has come in a 256th (taking the next asset as the first): a
    // walk that found none there seldom fills its page soon, though matches that lie together,
    // as a shoot's do, can all lie just past the walk's first turns. Counts that could tell every
    // set are taken again only once the walk's rest is worth twice as much; counts cut short by
    // their budget, also once the walk has gone twice as far.
    const double likely_rest =
        rest.value_or(static_cast<double>(std::max<int64_t>(page_end(f) - 1, 0)) * spent);
    const bool far = likely_rest >= kFarRest * static_cast<double>(counts_cost.count());
    const bool due = walk.visited() >= assets / kWalkAloneShare && walked >= 4 * counts_cost;
    const bool early = !due && far && walk.visited() >= assets / ((rest ? 4 : 2) * kWalkAloneShare);
    if (!priced && (due || early) &&
        (worth > 2 * counted || (!untold.empty() && walk.visited() >= 2 * counted_at) ||
         (due && !kept_early.empty()))) {
      kept_early.clear();
      counted = worth;
      counted_at = walk.visited();
      priced_cost = std::numeric_limits<double>::infinity();
      Driver best = Driver::Walk;
      TextPlan best_plan;
      if (text_pattern(f)) {
        // Counting a row of the index costs about a twentieth of a visit: the counts may read
        // as many rows as the walk has visited, so they add a twentieth to it.
        best_plan = QTRY(plan_text_set(conn, match, worth, std::max<int64_t>(walk.visited(), 4096),
                                       price_rows(Driver::Text)));
        best = best_plan.indexed() ? Driver::Text : Driver::Tables;
        priced_cost = best_plan.cost;
      }
      untold.clear();
      // An untold set that its samples tell to cost more than half the rest of the walk (as its
      // matches tell it; more than all of it when no match has come, which bounds it only) could
      // save too little even if they erred: it takes no more turns.
      const double margin = rest ? 2 : 1;
      text_told = best_plan.told;
      if (best_plan.untold && margin * text_told <= worth)
        untold.push_back(match ? Driver::Text : Driver::Tables);
      for (Driver d : place_drivers(f)) {
        const int k = d == Driver::Volume ? 0 : 1;
        price_rows(d);
        if (left_to_race[k]) {
          if (margin * told(d) <= worth) untold.push_back(d);
          continue;
        }
        // A file's count costs about a tenth of a visit: the counts may read as many files as
        // the walk has visited, so they add a tenth to it (a count that goes on as far as beating
        // another set that is priced costs a tenth of what reading this one does, which the race
        // reads no dearer).
        const int64_t budget = std::max<int64_t>(walk.visited(), 4096);
        const PlaceCost cost = QTRY(place_set_cost(conn, f, d, std::min(worth, priced_cost), budget,
                                                   sampled[k], row_cost[static_cast<int>(d)]));
        if (cost.untold) {
          left_to_race[k] = true;
          if (margin * told(d) <= worth) untold.push_back(d);
        }
        if (cost.cost < priced_cost) {
          priced_cost = cost.cost;
          best = d;
        }
      }
      if (!std::isinf(priced_cost)) priced.emplace(QTRY(SetRoute::start(conn, f, best, best_plan)));
      // Only a set whose cost the counts could not tell goes on taking turns beside the walk:
      // the others are priced, or cost more than the rest of the walk is worth.
      // Counts taken early, from the little a short walk tells of its rest, put no set out of
      // the race for costing more than that rest is worth: such a set goes on taking turns (as
      // before the counts) until the counts are taken at their time, or a priced set's walk has
      // had that time.
      if (early)
        for (const auto& r : racing)
          if (!in(untold, r.driver()) && !(priced && r.driver() == best))
            kept_early.push_back(r.driver());
      std::erase_if(racing, [&](const SetRoute& r) {
        return !in(untold, r.driver()) && !in(kept_early, r.driver());
      });
    }
    if (priced && due && !kept_early.empty()) {
      std::erase_if(racing, [&](const SetRoute& r) { return in(kept_early, r.driver()); });
      kept_early.clear();
    }
    std::optional<RouteClock::duration> until_priced;
    if (priced) {
      // The priced set's cost in the walk's own time per visit.
      const double cost =
          priced_cost * spent / static_cast<double>(std::max<int64_t>(walk.visited(), 1));
      const double first = kWalkFirstShare * cost;
      if (spent >= kWalkMostShare * cost ||
          (spent >= first && (!rest || *rest > kRestMargin * cost))) {
        return take_over(*priced);
      }
      // The walk stops where the set may take over, and looks again four times in the set's
      // cost.
      until_priced =
          RouteClock::duration(static_cast<int64_t>(spent < first ? first - spent : cost / 4));
    }
    // The race: the sets share half as much time as the walk has had in this turn. A walk whose
    // matches so far say it ends within its next turn goes on without the sets' turn between;
    // never twice running, so matches that come in runs can cost the sets one turn at the most.
    race_turn = std::min(2 * race_turn, longest);
    bool sets_turn = !racing.empty();
    if (sets_turn && !skipped && rest && *rest <= static_cast<double>(race_turn.count())) {
      skipped = true;
      sets_turn = false;
    } else {
      skipped = false;
    }
    if (sets_turn) {
      for (auto& s : racing) {
        // After the counts, a set that its samples tell to cost less than half of what the
        // walk's rest can cost (a quarter of the rest its matches tell) gets twice the walk's
        // time instead. Before any match this bets on where the matches lie, which the walk
        // cannot tell: a school's old camera prefix (its matches a year of photos away) and a
        // shoot's words (theirs in the walk's next turn) both have sets told at ten times the
        // walk's visits. Keeping such sets to the walk's share gave the words 5 ms of their 21
        // and cost the prefix 25 ms of its 110.
        const bool likely =
            counted_at > 0 && in(untold, s.driver()) && (rest ? 4 : 2) * told(s.driver()) <= worth;
        // Before the counts a set may get more than the usual share, but for the tables read
        // whole (a text too short for the index): they cost about a whole walk, so a few
        // milliseconds more cannot make them win.
        const bool early_share = counted_at == 0 && s.driver() != Driver::Tables;
        // Before any match nothing tells the walk's rest, and the walk has had little: the sets
        // share twice its time too. A set that wins before the counts (a staff folder's word, its
        // matches past the walk's first 5,000 visits, its set half the walk) then costs about
        // itself and a half, not three times; a page whose matches all lie just past that start
        // (a shoot's team) pays its sets up to twice its walk's few milliseconds.
        const bool blind = early_share && !rest;
        // A walk whose matches say it has done less than a ninth of its work shares its time
        // with the sets alike: a set read fast ("relay", 20,000 rows in 1.2 ms beside a walk of
        // 21) is then read before the walk's costlier turns, and a page the walk wins pays the
        // sets a twentieth of its walk more.
        const bool far_walk = early_share && rest && *rest >= kFarWalk * spent;
        auto share = (likely || blind ? 4 * walk_time
                      : far_walk      ? 2 * walk_time
                                      : walk_time) /
                     static_cast<int64_t>(2 * racing.size());
        const int k = static_cast<int>(s.driver());
        if (counted_at > 0 && rest && repriced(s.driver()) && !had_long_turn[k] &&
            in(untold, s.driver()))
          if (auto more = long_turn(told(s.driver()) / row_cost[k], speed[k].rows, speed[k].time,
                                    RouteClock::duration(static_cast<int64_t>(*rest)))) {
            had_long_turn[k] = true;
            share = std::max(share, *more);
          }
        if (QTRY(read_turn(s, share))) return take_over(s);
      }
    }
    turn = race_turn;
    if (until_priced) turn = std::clamp(*until_priced, RouteClock::duration(kFirstTurn), race_turn);
  }
}

Result<Chosen> run_route(db::Connection& conn, const CatalogFilter& f, Driver d,
                         const std::optional<std::string>& match, ListTrace& trace) {
  trace.turns = 1;
  if (d == Driver::Walk) {
    PageWalk walk = QTRY(PageWalk::start(conn, f));
    QTRY(walk.walk_to(std::numeric_limits<int64_t>::max()));
    trace.visited = walk.visited();
    return Chosen{std::move(walk.ids()), d};
  }
  TextPlan plan;
  if (d == Driver::Text) plan = TextPlan{match, match, 0};
  SetRoute set = QTRY(SetRoute::start(conn, f, d, plan));
  QTRY(set.run(RouteClock::time_point::max()));
  set.add_to(trace);
  return Chosen{std::move(set.ids()), d};
}

Driver asked_driver(const CatalogFilter& f, TextRoute route, bool indexed) {
  const bool text = text_pattern(f).has_value();
  switch (route) {
    case TextRoute::Tables:
      return text ? Driver::Tables : Driver::Walk;
    case TextRoute::Candidates:
      return text ? (indexed ? Driver::Text : Driver::Tables) : Driver::Walk;
    case TextRoute::Places:
      return f.volume_id                        ? Driver::Volume
             : (f.folder_volume_id && f.folder) ? Driver::Folder
                                                : Driver::Walk;
    default:
      return Driver::Walk;
  }
}

bool has_filter(const CatalogFilter& f) {
  return text_pattern(f) || f.volume_id || (f.folder_volume_id && f.folder);
}

}  // namespace quillmar::commands::list_sql
