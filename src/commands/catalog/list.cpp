#include "commands/catalog/list.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "catalog/model.h"
#include "core/text.h"
#include "db/pool.h"
#include "db/text_search_index.h"
#include "db/transaction.h"

namespace quillmar {
Result<commands::CatalogFilter> JsonDecoder<commands::CatalogFilter>::decode(const Json& v) {
  commands::CatalogFilter f;
  RecordReader r(v, "struct CatalogFilter", 6);
  QTRY_VOID(r.optional("text", f.text));
  QTRY_VOID(r.optional("volume_id", f.volume_id));
  QTRY_VOID(r.optional("folder_volume_id", f.folder_volume_id));
  QTRY_VOID(r.optional("folder", f.folder));
  QTRY_VOID(r.required("limit", f.limit));
  QTRY_VOID(r.required("offset", f.offset));
  QTRY_VOID(r.finish());
  return f;
}
}  // namespace quillmar

namespace quillmar::commands {

namespace {

// The row's columns, computed only for the rows of the page.
constexpr std::string_view kRowColumns =
    "SELECT a.id, a.capture_at, a.rating, a.width, a.height, a.people, a.keywords, (SELECT "
    "filename FROM cat_file_instances i2 WHERE i2.asset_id = a.id ORDER BY CASE i2.role WHEN "
    "'raw' THEN 0 WHEN 'original' THEN 1 ELSE 2 END LIMIT 1) AS filename, (SELECT file_path "
    "FROM cat_derivatives d WHERE d.asset_id = a.id AND d.kind = 'thumb') AS thumb_path, (SELECT "
    "file_path FROM cat_derivatives d WHERE d.asset_id = a.id AND d.kind = 'preview') AS "
    "preview_path";

constexpr std::string_view kPageOrder = "a.capture_at IS NULL, a.capture_at DESC, a.id DESC";

// One bound value of the page query: an integer or a text.
struct Param {
  std::optional<int64_t> integer;
  std::string text;
};

struct PageQuery {
  std::string sql;
  std::vector<Param> params;
  // Adds a parameter and answers its number.
  size_t next(Param p) {
    params.push_back(std::move(p));
    return params.size();
  }
};

// The text filter's LIKE pattern, or none when no text (or only white space) is given.
// Documented search behaviour: "%" and "_" typed by the user act as wildcards.
std::optional<std::string> text_pattern(const CatalogFilter& f) {
  if (!f.text) return std::nullopt;
  std::string_view trimmed = trim_white_space(*f.text);
  if (trimmed.empty()) return std::nullopt;
  return fmt::format("%{}%", trimmed);
}

// The first text after every text that starts with `prefix`, for a range scan on a BINARY
// index: `prefix` ends in "/", so this is `prefix` with its last byte raised by one.
std::string prefix_end(std::string prefix) {
  prefix.back() = static_cast<char>(prefix.back() + 1);
  return prefix;
}

// One asset's test of the text filter, as the plain statement words it, the cheap columns first.
constexpr std::string_view kTextTest =
    "(a.people LIKE ?1 COLLATE NOCASE OR a.keywords LIKE ?1 COLLATE NOCASE OR EXISTS (SELECT 1 "
    "FROM cat_file_instances fi WHERE fi.asset_id = a.id AND fi.filename LIKE ?1 COLLATE NOCASE))";

// Which filter finds the page's assets: a walk in page order checks every filter on each asset;
// a set route reads the assets that one filter keeps through an index and checks the others.
enum class Driver { Walk, Text, Tables, Volume, Folder };

// The filters as conditions on `a`, joined by AND: the driver's filter as "id IN (what its index
// names)", found once, and every other one as a per-asset test, as the plain statement words it.
// `match` is the text search index's query for the Text driver; without `check_text` its
// candidates are left unchecked.
std::string filter_conditions(const CatalogFilter& f, Driver d, const std::string& match,
                              PageQuery& q, bool check_text = true) {
  auto next = [&q](Param p) { return q.next(std::move(p)); };
  std::vector<std::string> parts;
  if (auto pattern = text_pattern(f)) {
    next(Param{std::nullopt, std::move(*pattern)});
    if (d == Driver::Text) {
      // The index names a superset of the assets whose texts match; each is then checked.
      auto m = next(Param{std::nullopt, match});
      parts.push_back(fmt::format(
          "a.id IN (SELECT fi.asset_id FROM cat_search_names JOIN cat_file_instances fi ON "
          "fi.id = cat_search_names.rowid WHERE cat_search_names MATCH ?{0} UNION SELECT rowid "
          "FROM cat_search_tags WHERE cat_search_tags MATCH ?{0}){1}",
          m, check_text ? fmt::format(" AND {}", kTextTest) : std::string()));
    } else if (d == Driver::Tables) {
      parts.emplace_back(
          "(a.id IN (SELECT fi.asset_id FROM cat_file_instances fi WHERE fi.filename LIKE ?1 "
          "COLLATE NOCASE) OR a.people LIKE ?1 COLLATE NOCASE OR a.keywords LIKE ?1 COLLATE "
          "NOCASE)");
    } else {
      parts.emplace_back(kTextTest);
    }
  }
  if (f.volume_id) {
    auto n = next(Param{f.volume_id, {}});
    parts.push_back(
        d == Driver::Volume
            ? fmt::format("a.id IN (SELECT fv.asset_id FROM cat_file_instances fv WHERE "
                          "fv.volume_id = ?{})",
                          n)
            : fmt::format("EXISTS (SELECT 1 FROM cat_file_instances fv WHERE fv.asset_id = a.id "
                          "AND fv.volume_id = ?{})",
                          n));
  }
  if (f.folder_volume_id && f.folder) {
    auto vol = next(Param{f.folder_volume_id, {}});
    if (!f.folder->empty()) {
      // The folder is a prefix compared exactly (case and all), never a LIKE pattern, so
      // "a_b" does not match "axb/..." and "Photos" does not match "photos/...". The range
      // only narrows the index scan to the folder; the exact test decides.
      auto prefix = next(Param{std::nullopt, *f.folder + "/"});
      if (d == Driver::Folder) {
        auto end = next(Param{std::nullopt, prefix_end(*f.folder + "/")});
        parts.push_back(fmt::format(
            "a.id IN (SELECT ff.asset_id FROM cat_file_instances ff WHERE ff.volume_id = ?{0} "
            "AND ff.rel_path >= ?{1} AND ff.rel_path < ?{2} AND substr(ff.rel_path, 1, "
            "length(?{1})) = ?{1})",
            vol, prefix, end));
      } else {
        parts.push_back(
            fmt::format("EXISTS (SELECT 1 FROM cat_file_instances ff WHERE ff.asset_id = a.id AND "
                        "ff.volume_id = ?{0} AND substr(ff.rel_path, 1, length(?{1})) = ?{1})",
                        vol, prefix));
      }
    } else {
      parts.push_back(
          d == Driver::Folder
              ? fmt::format("a.id IN (SELECT ff.asset_id FROM cat_file_instances ff WHERE "
                            "ff.volume_id = ?{} AND ff.rel_path NOT LIKE '%/%')",
                            vol)
              : fmt::format("EXISTS (SELECT 1 FROM cat_file_instances ff WHERE ff.asset_id = "
                            "a.id AND ff.volume_id = ?{} AND ff.rel_path NOT LIKE '%/%')",
                            vol));
    }
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " AND ") + p;
  return out.empty() ? "1" : out;
}

// The page's asset ids are chosen first, in the page order's index where it helps, and the
// row's columns are computed for those ids only.
PageQuery build_page_query(const CatalogFilter& f, Driver d, const std::string& match) {
  PageQuery q;
  std::string where = filter_conditions(f, d, match, q);
  auto lim = q.next(Param{std::max<int64_t>(f.limit, 1), {}});
  auto off = q.next(Param{std::max<int64_t>(f.offset, 0), {}});
  q.sql = fmt::format(
      "{} FROM (SELECT a.id FROM cat_assets a WHERE {} ORDER BY {} LIMIT ?{} OFFSET ?{}) page "
      "CROSS JOIN cat_assets a ON a.id = page.id ORDER BY {}",
      kRowColumns, where, kPageOrder, lim, off, kPageOrder);
  return q;
}

// The walk's statement, which is not the page: every asset in page order, each with whether it
// passes every filter (column 1). The caller steps it as far as it needs.
PageQuery build_walk_query(const CatalogFilter& f) {
  PageQuery q;
  std::string test = filter_conditions(f, Driver::Walk, {}, q);
  q.sql = fmt::format("SELECT a.id, CASE WHEN {} THEN 1 ELSE 0 END FROM cat_assets a ORDER BY {}",
                      test, kPageOrder);
  return q;
}

// The plain statement: every filter as a per-asset EXISTS over the whole ordered table. Kept
// as the reference that the statement above must answer alike.
constexpr std::string_view kBaseQuery =
    "SELECT a.id, a.capture_at, a.rating, a.width, a.height, a.people, a.keywords, (SELECT "
    "filename FROM cat_file_instances i2 WHERE i2.asset_id = a.id ORDER BY CASE i2.role WHEN "
    "'raw' THEN 0 WHEN 'original' THEN 1 ELSE 2 END LIMIT 1) AS filename, (SELECT file_path "
    "FROM cat_derivatives d WHERE d.asset_id = a.id AND d.kind = 'thumb') AS thumb_path, (SELECT "
    "file_path FROM cat_derivatives d WHERE d.asset_id = a.id AND d.kind = 'preview') AS "
    "preview_path FROM cat_assets a WHERE 1=1";

PageQuery build_plain_page_query(const CatalogFilter& f) {
  PageQuery q;
  q.sql = kBaseQuery;
  auto next = [&q](Param p) { return q.next(std::move(p)); };
  if (auto pattern = text_pattern(f)) {
    next(Param{std::nullopt, std::move(*pattern)});
    q.sql +=
        " AND (EXISTS (SELECT 1 FROM cat_file_instances fi WHERE fi.asset_id = a.id AND "
        "fi.filename LIKE ?1 COLLATE NOCASE) OR a.people LIKE ?1 COLLATE NOCASE OR a.keywords "
        "LIKE ?1 COLLATE NOCASE)";
  }
  if (f.volume_id) {
    auto n = next(Param{f.volume_id, {}});
    q.sql += fmt::format(
        " AND EXISTS (SELECT 1 FROM cat_file_instances fv WHERE fv.asset_id = a.id AND "
        "fv.volume_id = ?{})",
        n);
  }
  if (f.folder_volume_id && f.folder) {
    auto vol = next(Param{f.folder_volume_id, {}});
    if (!f.folder->empty()) {
      // The folder is a prefix compared exactly (case and all), never a LIKE pattern, so
      // "a_b" does not match "axb/..." and "Photos" does not match "photos/...".
      auto prefix = next(Param{std::nullopt, *f.folder + "/"});
      q.sql += fmt::format(
          " AND EXISTS (SELECT 1 FROM cat_file_instances ff WHERE ff.asset_id = a.id AND "
          "ff.volume_id = ?{} AND substr(ff.rel_path, 1, length(?{})) = ?{})",
          vol, prefix, prefix);
    } else {
      q.sql += fmt::format(
          " AND EXISTS (SELECT 1 FROM cat_file_instances ff WHERE ff.asset_id = a.id AND "
          "ff.volume_id = ?{} AND ff.rel_path NOT LIKE '%/%')",
          vol);
    }
  }
  q.sql += " ORDER BY a.capture_at IS NULL, a.capture_at DESC, a.id DESC";
  auto lim = next(Param{std::max<int64_t>(f.limit, 1), {}});
  auto off = next(Param{std::max<int64_t>(f.offset, 0), {}});
  q.sql += fmt::format(" LIMIT ?{} OFFSET ?{}", lim, off);
  return q;
}

// How much of the catalogue a walk visits for a text the index cannot serve (one or two
// characters, or while the index is built) before the tables are read instead: a visit costs
// about 19 times what reading one asset's texts in the tables does (3.2 us against 0.17 us at
// 1,000,000 assets), so a walk of 1/128 of the assets that does not fill the page adds about
// 15 % to the tables' read, and one that does answers a common text (most short texts) at
// once (the walk stops at the page's last match). It may visit four times the page at least,
// so a small catalogue is walked whole.
constexpr int64_t kFirstWalkShare = 128;
constexpr int64_t kFirstWalkPages = 4;

// An upper bound of the number of assets, from the ends of the id range (any sign).
Result<int64_t> asset_count_bound(db::Connection& conn) {
  return conn.query_one("SELECT COALESCE(MAX(id) - MIN(id) + 1, 0) FROM cat_assets",
                        [](db::Statement& s) { return s.int64(0); });
}

// The walk visits for a text the index cannot serve before the tables are read instead.
Result<int64_t> tables_walk_budget(db::Connection& conn, int64_t wanted) {
  const int64_t assets = QTRY(asset_count_bound(conn));
  return std::max(assets / kFirstWalkShare, std::min(assets, wanted * kFirstWalkPages));
}

// The text search index's query for the filter's text, or none when the index cannot serve it
// (a text of one or two characters, or an index still being built).
Result<std::optional<std::string>> usable_match(db::Connection& conn, const CatalogFilter& f) {
  if (!text_pattern(f)) return std::optional<std::string>();
  auto query = db::text_search_match(trim_white_space(*f.text));
  if (!query || !QTRY(db::text_search_index_complete(conn))) return std::optional<std::string>();
  return query;
}

struct PageRow {
  int64_t id = 0;
  std::optional<int64_t> capture_at;
  int64_t rating = 0;
  std::optional<int64_t> width, height;
  std::optional<std::string> people, keywords, filename, thumb_path, preview_path;
};

Result<db::Statement> prepare_bound(db::Connection& conn, const PageQuery& q) {
  db::Statement st = QTRY(conn.prepare(q.sql));
  for (size_t i = 0; i < q.params.size(); ++i) {
    int idx = static_cast<int>(i + 1);
    if (q.params[i].integer)
      st.bind(idx, *q.params[i].integer);
    else
      st.bind(idx, q.params[i].text);
  }
  return st;
}

Result<std::vector<PageRow>> read_page(db::Connection& conn, const PageQuery& q) {
  db::Statement st = QTRY(prepare_bound(conn, q));
  std::vector<PageRow> rows;
  while (QTRY(st.step())) {
    PageRow r;
    r.id = st.int64(0);
    r.capture_at = st.opt_int64(1);
    r.rating = st.int64(2);
    r.width = st.opt_int64(3);
    r.height = st.opt_int64(4);
    r.people = st.opt_text(5);
    r.keywords = st.opt_text(6);
    r.filename = st.opt_text(7);
    r.thumb_path = st.opt_text(8);
    r.preview_path = st.opt_text(9);
    rows.push_back(std::move(r));
  }
  return rows;
}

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

constexpr std::string_view driver_name(Driver d) {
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
    const int64_t still = walk.visits_to_fill();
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

// The page's asset ids through the text search index: its candidates that pass the other
// filters, in page order, each checked against the text only until the page is full. Checking
// after the sort spares the check of every candidate when most match (a text held far off in
// page order); a candidate that fails costs one check, as it would before the sort.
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

// The driver of a route asked for by name; a route whose filter is not given walks.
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

// The rows of the given assets, in page order.
PageQuery rows_of_ids(const std::vector<int64_t>& ids) {
  PageQuery q;
  std::string list = "[";
  for (size_t i = 0; i < ids.size(); ++i) list += (i ? "," : "") + std::to_string(ids[i]);
  list += "]";
  auto n = q.next(Param{std::nullopt, std::move(list)});
  q.sql = fmt::format(
      "{} FROM (SELECT value AS id FROM json_each(?{})) page CROSS JOIN cat_assets a ON a.id = "
      "page.id ORDER BY {}",
      kRowColumns, n, kPageOrder);
  return q;
}

template <class T>
Json opt_json(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

Result<Json> catalog_list_rows(db::Connection& conn, const CatalogFilter& filter,
                               catalog::QueryForm form, TextRoute route, ListTrace* trace) {
  auto volumes = QTRY(catalog::list_catalog_volumes(conn));
  std::unordered_set<int64_t> online;
  std::unordered_map<int64_t, std::string> labels;
  for (const auto& v : volumes) {
    if (v.is_online) online.insert(v.id);
    labels.emplace(v.id, v.label);
  }

  std::vector<PageRow> rows;
  ListTrace local_trace;
  ListTrace& t = trace ? *trace : local_trace;
  t = ListTrace{};
  if (form == catalog::QueryForm::Plain) {
    rows = QTRY(read_page(conn, build_plain_page_query(filter)));
  } else if (!has_filter(filter)) {
    // The page order's index alone, skipping the offset's entries in it.
    rows = QTRY(read_page(conn, build_page_query(filter, Driver::Walk, {})));
    t.route = "walk";
  } else {
    // The walk, the sets' counts and the rows see one snapshot.
    std::optional<db::Transaction> snapshot;
    if (conn.autocommit()) snapshot.emplace(QTRY(db::Transaction::begin(conn)));
    const auto match = QTRY(usable_match(conn, filter));
    Chosen chosen;
    if (route == TextRoute::Chosen) {
      chosen = QTRY(choose_and_walk(conn, filter, match, t));
    } else if (route == TextRoute::PageWalk ||
               (route == TextRoute::FirstWalk && text_pattern(filter))) {
      PageWalk walk = QTRY(PageWalk::start(conn, filter));
      const int64_t wanted =
          std::max<int64_t>(filter.limit, 1) + std::max<int64_t>(filter.offset, 0);
      const int64_t budget = route == TextRoute::PageWalk ? std::numeric_limits<int64_t>::max()
                                                          : QTRY(tables_walk_budget(conn, wanted));
      // The walk's answer holds once it has seen the page's last match or the last asset.
      if (QTRY(walk.walk_to(budget)))
        chosen.ids = std::move(walk.ids());
      else
        chosen.driver = Driver::Tables;
      t.visited = walk.visited();
    } else {
      chosen.driver = asked_driver(filter, route, match.has_value());
    }
    t.route = driver_name(chosen.driver);
    if (!chosen.ids && chosen.driver == Driver::Text)
      chosen.ids = QTRY(text_set_page(conn, filter, *match));
    if (chosen.ids)
      rows = QTRY(read_page(conn, rows_of_ids(*chosen.ids)));
    else
      rows = QTRY(read_page(conn, build_page_query(filter, chosen.driver, match.value_or(""))));
  }

  db::Statement vol_q =
      QTRY(conn.prepare("SELECT volume_id FROM cat_file_instances WHERE asset_id = ?1"));
  Json out = Json::array();
  for (const auto& r : rows) {
    vol_q.reset();
    vol_q.bind(1, r.id);
    bool is_online = false;
    std::vector<std::string> names;
    while (QTRY(vol_q.step())) {
      int64_t vid = vol_q.int64(0);
      if (online.count(vid)) is_online = true;
      auto it = labels.find(vid);
      if (it != labels.end()) names.push_back(it->second);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());

    Json j = Json::object();
    j["asset_id"] = r.id;
    j["filename"] = r.filename.value_or("");
    j["capture_at"] = opt_json(r.capture_at);
    j["rating"] = r.rating;
    j["width"] = opt_json(r.width);
    j["height"] = opt_json(r.height);
    j["thumb_path"] = opt_json(r.thumb_path);
    j["preview_path"] = opt_json(r.preview_path);
    j["online"] = is_online;
    j["volumes"] = names;
    j["people"] = opt_json(r.people);
    j["keywords"] = opt_json(r.keywords);
    out.push_back(std::move(j));
  }
  return out;
}

PlainPageStatement plain_page_statement(const CatalogFilter& filter) {
  PageQuery q = build_plain_page_query(filter);
  PlainPageStatement out{std::move(q.sql), {}};
  for (auto& p : q.params) {
    if (p.integer)
      out.values.emplace_back(*p.integer);
    else
      out.values.emplace_back(std::move(p.text));
  }
  return out;
}

Result<Json> cmd_catalog_list(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto filter = QTRY(ctx.arg<CatalogFilter>("filter"));
  auto reader = pool->reader();
  return catalog_list_rows(*reader, filter);
}

}  // namespace quillmar::commands
