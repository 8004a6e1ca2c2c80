#include "commands/catalog/list_routes.h"

#include <fmt/format.h>

#include <algorithm>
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

// Ids per statement when a set's ids are looked up or checked: large enough that a statement's
// start is a small part of its cost, small enough that a turn ends near its time.
constexpr size_t kBatch = 256;
// Steps between looks at the clock.
constexpr int kStepsPerLook = 32;
// The first turn of the race; each round doubles it.
constexpr auto kFirstTurn = std::chrono::microseconds(100);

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
  std::vector<int64_t> ids;
  int64_t read = 0, probed = 0, looked_up = 0, checked = 0;

  // Reading the set.
  std::vector<db::Statement> parts;
  size_t next_part = 0;
  std::vector<int64_t> set;

  // Putting it in page order: the probing walk and the sort, each given the same time.
  bool read_whole = false, ordering = false;
  int64_t skip = 0;                // assets a walk visited before the set was read
  std::optional<PageKey> skip_to;  // the last of them, when its key sorts in C++
  std::optional<Membership> members;
  db::Statement probe, lookup, check;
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
    check.reset();
    bind_params(check, test.params);
    check.bind(static_cast<int>(test.params.size() + 1), json_ids(batch_ids));
    while (!done && QTRY(check.step())) {
      ++checked;
      if (check.int64(1) == 0) continue;
      if (matched++ >= offset) ids.push_back(check.int64(0));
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
      if (QTRY(parts[next_part].step())) {
        ++read;
        if (parts[next_part].column_count() > 1 && parts[next_part].int64(1) == 0) continue;
        set.push_back(parts[next_part].int64(0));
      } else {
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
    probe = QTRY(conn->prepare(
        fmt::format("SELECT a.id FROM cat_assets a ORDER BY {} LIMIT -1 OFFSET ?1", kPageOrder)));
    probe.bind(1, skip);
    lookup = QTRY(conn->prepare(
        "SELECT a.id, a.capture_at FROM json_each(?1) v CROSS JOIN cat_assets a ON a.id = "
        "v.value"));
    keys.reserve(set.size());
    return {};
  }

  // A few steps of the probing walk; true when it has seen the page's last match or every
  // asset.
  Result<bool> probe_some() {
    for (int n = 0; n < kStepsPerLook && !done; ++n) {
      const bool row = QTRY(probe.step());
      if (row) {
        ++probed;
        const int64_t id = probe.int64(0);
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
    lookup.reset();
    lookup.bind(1, json_ids(std::span(set).subspan(looked, n)));
    while (QTRY(lookup.step())) {
      ++looked_up;
      PageKey k{lookup.is_null(1), 0, lookup.int64(0)};
      if (!k.undated) {
        if (lookup.column_type(1) != db::ColumnType::Integer) odd_keys = true;
        k.capture = lookup.int64(1);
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
    probe = db::Statement();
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
                                 const std::string& match) {
  auto s = std::make_unique<State>();
  s->conn = &conn;
  s->driver = d;
  s->offset = std::max<int64_t>(f.offset, 0);
  s->wanted = page_end(f);
  auto add = [&](std::string_view sql) -> Status {
    s->parts.push_back(QTRY(conn.prepare(sql)));
    return {};
  };
  if (d == Driver::Text) {
    QTRY_VOID(
        add("SELECT fi.asset_id FROM cat_search_names CROSS JOIN cat_file_instances fi ON fi.id = "
            "cat_search_names.rowid WHERE cat_search_names MATCH ?1"));
    QTRY_VOID(add("SELECT rowid FROM cat_search_tags WHERE cat_search_tags MATCH ?1"));
    for (auto& p : s->parts) p.bind(1, match);
  } else if (d == Driver::Tables) {
    // Every row comes out with whether it matches, so that a step never scans far for the next
    // match and a turn ends on time.
    QTRY_VOID(add("SELECT asset_id, filename LIKE ?1 COLLATE NOCASE FROM cat_file_instances"));
    QTRY_VOID(
        add("SELECT id, people LIKE ?1 COLLATE NOCASE OR keywords LIKE ?1 COLLATE NOCASE FROM "
            "cat_assets"));
    for (auto& p : s->parts) p.bind(1, *text_pattern(f));
  } else if (d == Driver::Folder && !f.folder->empty()) {
    QTRY_VOID(
        add("SELECT asset_id FROM cat_file_instances WHERE volume_id = ?1 AND rel_path >= ?2 AND "
            "rel_path < ?3"));
    s->parts[0].bind(1, *f.folder_volume_id);
    s->parts[0].bind(2, *f.folder + "/");
    s->parts[0].bind(3, prefix_end(*f.folder + "/"));
  } else if (d == Driver::Folder) {
    QTRY_VOID(
        add("SELECT asset_id FROM cat_file_instances WHERE volume_id = ?1 AND rel_path NOT LIKE "
            "'%/%'"));
    s->parts[0].bind(1, *f.folder_volume_id);
  } else {
    QTRY_VOID(add("SELECT asset_id FROM cat_file_instances WHERE volume_id = ?1"));
    s->parts[0].bind(1, *f.volume_id);
  }
  const std::string where = filter_conditions(f, s->test);
  const size_t list = s->test.next(Param{std::nullopt, {}});
  s->test.params.pop_back();
  s->check = QTRY(conn.prepare(fmt::format(
      "SELECT a.id, CASE WHEN {} THEN 1 ELSE 0 END FROM json_each(?{}) v CROSS JOIN cat_assets a "
      "ON a.id = v.value",
      where, list)));
  return SetRoute(std::move(s));
}

Result<bool> SetRoute::read(RouteClock::time_point until) {
  return s_->read_until(until);
}
void SetRoute::go_on_from(PageWalk& walk) {
  s_->skip = walk.visited();
  s_->skip_to = walk.last();
  s_->matched = walk.matched();
  s_->ids = std::move(walk.ids());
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
void SetRoute::add_to(ListTrace& t) const {
  t.read += s_->read;
  t.probed += s_->probed;
  t.looked_up += s_->looked_up;
  t.checked += s_->checked;
}

namespace {

// The routes a filter can take: the walk, and a set for each filter given.
std::vector<Driver> set_drivers(const CatalogFilter& f, bool indexed) {
  std::vector<Driver> out;
  if (text_pattern(f)) out.push_back(indexed ? Driver::Text : Driver::Tables);
  if (f.volume_id) out.push_back(Driver::Volume);
  if (f.folder_volume_id && f.folder) out.push_back(Driver::Folder);
  return out;
}

}  // namespace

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
                           const std::optional<std::string>& match, ListTrace& trace) {
  PageWalk walk = QTRY(PageWalk::start(conn, f));
  std::vector<SetRoute> sets;
  for (Driver d : set_drivers(f, match.has_value()))
    sets.push_back(QTRY(SetRoute::start(conn, f, d, match.value_or(""))));
  auto finish = [&](std::vector<int64_t>& ids, Driver d) {
    trace.visited = walk.visited();
    for (const auto& s : sets) s.add_to(trace);
    return Chosen{std::move(ids), d};
  };
  // Each route ends on the rows it reads; the turns stop growing at a day, far past any read.
  const RouteClock::duration longest = std::chrono::hours(24);
  RouteClock::duration walked{};
  bool skipped = false;
  for (RouteClock::duration turn = kFirstTurn;; turn = std::min(2 * turn, longest)) {
    ++trace.turns;
    const auto t0 = RouteClock::now();
    if (QTRY(walk.walk_until(t0 + turn))) return finish(walk.ids(), Driver::Walk);
    walked += RouteClock::now() - t0;
    // A walk whose matches so far say it ends within its next turn goes on without the sets'
    // turn between; never twice running, so matches that come in runs can cost the sets one
    // turn at the most.
    if (!skipped && walk.matched() > 0) {
      const double rest = static_cast<double>(page_end(f) - walk.matched()) /
                          static_cast<double>(walk.matched()) * static_cast<double>(walked.count());
      if (rest <= static_cast<double>((2 * turn).count())) {
        skipped = true;
        continue;
      }
    }
    skipped = false;
    const auto share = turn / static_cast<int64_t>(2 * std::max<size_t>(sets.size(), 1));
    for (auto& s : sets) {
      if (!QTRY(s.read(RouteClock::now() + share))) continue;
      s.go_on_from(walk);
      QTRY(s.run(RouteClock::time_point::max()));
      return finish(s.ids(), s.driver());
    }
  }
}

Result<Chosen> run_route(db::Connection& conn, const CatalogFilter& f, Driver d,
                         const std::string& match, ListTrace& trace) {
  trace.turns = 1;
  if (d == Driver::Walk) {
    PageWalk walk = QTRY(PageWalk::start(conn, f));
    QTRY(walk.walk_to(std::numeric_limits<int64_t>::max()));
    trace.visited = walk.visited();
    return Chosen{std::move(walk.ids()), d};
  }
  SetRoute set = QTRY(SetRoute::start(conn, f, d, match));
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
