#include "commands/catalog/list_routes.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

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

// The entries the index holds for one filter's set (what reading that set would cost), counted
// as far as asked and no further; asked again, it goes on from where it stopped.
class SetCount {
 public:
  static Result<SetCount> start(db::Connection& conn, const CatalogFilter& f, Driver d,
                                const std::string& match) {
    SetCount c;
    c.driver = d;
    auto add = [&](std::string_view sql) -> Status {
      c.parts_.push_back(QTRY(conn.prepare(sql)));
      return {};
    };
    if (d == Driver::Text) {
      QTRY_VOID(add("SELECT 1 FROM cat_search_names WHERE cat_search_names MATCH ?1"));
      QTRY_VOID(add("SELECT 1 FROM cat_search_tags WHERE cat_search_tags MATCH ?1"));
      for (auto& p : c.parts_) p.bind(1, match);
    } else if (d == Driver::Folder && !f.folder->empty()) {
      QTRY_VOID(
          add("SELECT 1 FROM cat_file_instances WHERE volume_id = ?1 AND rel_path >= ?2 AND "
              "rel_path < ?3"));
      c.parts_[0].bind(1, *f.folder_volume_id);
      c.parts_[0].bind(2, *f.folder + "/");
      c.parts_[0].bind(3, prefix_end(*f.folder + "/"));
    } else {
      // A volume, or the files at a volume's root, found among all of the volume's.
      QTRY_VOID(add("SELECT 1 FROM cat_file_instances WHERE volume_id = ?1"));
      c.parts_[0].bind(1, d == Driver::Volume ? *f.volume_id : *f.folder_volume_id);
    }
    return c;
  }

  // The count up to `cap`: exact when below it.
  Result<int64_t> up_to(int64_t cap) {
    while (seen_ < cap && next_ < parts_.size()) {
      if (QTRY(parts_[next_].step()))
        ++seen_;
      else
        ++next_;
    }
    return seen_;
  }

  Driver driver = Driver::Walk;

 private:
  std::vector<db::Statement> parts_;
  size_t next_ = 0;
  int64_t seen_ = 0;
};

}  // namespace

Result<int64_t> tables_walk_budget(db::Connection& conn, int64_t wanted) {
  const int64_t assets = QTRY(asset_count_bound(conn));
  return std::max(assets / kFirstWalkShare, std::min(assets, wanted * kFirstWalkPages));
}

Result<std::optional<std::string>> usable_match(db::Connection& conn, const CatalogFilter& f) {
  if (!text_pattern(f)) return std::optional<std::string>();
  auto query = db::text_search_match(trim_white_space(*f.text));
  if (!query || !QTRY(db::text_search_index_complete(conn))) return std::optional<std::string>();
  return query;
}

Result<Chosen> choose_and_walk(db::Connection& conn, const CatalogFilter& f,
                               const std::optional<std::string>& match, ListTrace& trace) {
  const int64_t wanted = std::max<int64_t>(f.limit, 1) + std::max<int64_t>(f.offset, 0);
  std::vector<Driver> sets;
  std::optional<int64_t> tables_after;  // visits after which the tables are read instead
  if (text_pattern(f)) {
    if (match)
      sets.push_back(Driver::Text);
    else
      tables_after = QTRY(tables_walk_budget(conn, wanted));
  }
  if (f.volume_id) sets.push_back(Driver::Volume);
  if (f.folder_volume_id && f.folder) sets.push_back(Driver::Folder);

  PageWalk walk = QTRY(PageWalk::start(conn, f));
  std::optional<int64_t> assets;  // a bound of the catalogue's size, read when first needed
  std::vector<SetCount> counts;
  for (Driver d : sets) counts.push_back(QTRY(SetCount::start(conn, f, d, match.value_or(""))));
  for (int64_t stretch = 2 * wanted;; stretch *= 2) {
    int64_t goal = walk.visited() + stretch;
    if (tables_after) goal = std::min(goal, std::max(*tables_after, walk.visited() + 1));
    const bool known = QTRY(walk.walk_to(goal));
    trace.visited = walk.visited();
    if (known) return Chosen{std::move(walk.ids()), Driver::Walk};
    // Each set is counted up to the visits so far first, which the walk has already paid for,
    // and only then up to the visits still to come.
    std::optional<std::pair<int64_t, Driver>> best;
    // The walk never visits more than the assets it has not seen, however few matches it met.
    if (!assets) assets = QTRY(asset_count_bound(conn));
    const int64_t still = std::min(walk.visits_to_fill(), *assets - walk.visited());
    for (int64_t worth : {walk.visited(), still}) {
      if (best || worth < walk.visited()) break;
      for (auto& c : counts) {
        const int64_t cap = best ? std::min(worth, best->first) : worth;
        const int64_t n = QTRY(c.up_to(cap));
        if (n < cap) best.emplace(n, c.driver);
      }
    }
    trace.counted = 0;
    for (auto& c : counts) trace.counted += QTRY(c.up_to(0));
    if (best) {
      trace.read = best->first;
      return Chosen{std::nullopt, best->second};
    }
    if (tables_after && walk.visited() >= *tables_after)
      return Chosen{std::nullopt, Driver::Tables};
  }
}

Result<std::vector<int64_t>> text_set_page(db::Connection& conn, const CatalogFilter& f,
                                           const std::string& match) {
  PageQuery q;
  std::string where = filter_conditions(f, Driver::Text, match, q, false);
  q.sql = fmt::format("SELECT a.id FROM cat_assets a WHERE {} ORDER BY {}", where, kPageOrder);
  db::Statement sorted = QTRY(prepare_bound(conn, q));
  db::Statement check = QTRY(conn.prepare(fmt::format(
      "SELECT CASE WHEN {} THEN 1 ELSE 0 END FROM cat_assets a WHERE a.id = ?2", kTextTest)));
  const std::string pattern = *text_pattern(f);
  const int64_t offset = std::max<int64_t>(f.offset, 0);
  const int64_t wanted = offset + std::max<int64_t>(f.limit, 1);
  std::vector<int64_t> ids;
  for (int64_t matched = 0; matched < wanted && QTRY(sorted.step());) {
    const int64_t id = sorted.int64(0);
    check.reset();
    check.bind(1, pattern);
    check.bind(2, id);
    if (!QTRY(check.step()) || check.int64(0) == 0) continue;
    if (matched++ >= offset) ids.push_back(id);
  }
  return ids;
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
