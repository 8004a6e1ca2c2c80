#include "commands/catalog/list.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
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

// The volume and folder filters, appended to `where`. Each keeps the meaning of a per-asset
// EXISTS; it is written as "id IN (instances that match)" so the matching instances are found
// once through an index instead of probed asset by asset.
void add_place_filters(const CatalogFilter& f, PageQuery& q, std::string& where) {
  auto next = [&q](Param p) { return q.next(std::move(p)); };
  if (f.volume_id) {
    auto n = next(Param{f.volume_id, {}});
    where += fmt::format(
        " AND a.id IN (SELECT fv.asset_id FROM cat_file_instances fv WHERE fv.volume_id = ?{})", n);
  }
  if (f.folder_volume_id && f.folder) {
    auto vol = next(Param{f.folder_volume_id, {}});
    if (!f.folder->empty()) {
      // The folder is a prefix compared exactly (case and all), never a LIKE pattern, so
      // "a_b" does not match "axb/..." and "Photos" does not match "photos/...". The range
      // only narrows the index scan to the folder; the exact test decides.
      auto prefix = next(Param{std::nullopt, *f.folder + "/"});
      auto end = next(Param{std::nullopt, prefix_end(*f.folder + "/")});
      where += fmt::format(
          " AND a.id IN (SELECT ff.asset_id FROM cat_file_instances ff WHERE ff.volume_id = ?{0} "
          "AND ff.rel_path >= ?{1} AND ff.rel_path < ?{2} AND substr(ff.rel_path, 1, "
          "length(?{1})) = ?{1})",
          vol, prefix, end);
    } else {
      where += fmt::format(
          " AND a.id IN (SELECT ff.asset_id FROM cat_file_instances ff WHERE ff.volume_id = ?{} "
          "AND ff.rel_path NOT LIKE '%/%')",
          vol);
    }
  }
}

// The page's asset ids are chosen first, in the page order's index where it helps, and the
// row's columns are computed for those ids only. The text filter goes by `route` (Tables,
// Candidates or PageWalk); `match` is the text search index's query for Candidates.
PageQuery build_page_query(const CatalogFilter& f, TextRoute route, const std::string& match) {
  PageQuery q;
  std::string where;
  auto next = [&q](Param p) { return q.next(std::move(p)); };
  if (auto pattern = text_pattern(f)) {
    next(Param{std::nullopt, std::move(*pattern)});
    if (route == TextRoute::Candidates) {
      // The index names a superset of the assets whose texts match; each is then checked.
      auto m = next(Param{std::nullopt, match});
      where += fmt::format(
          " AND a.id IN (SELECT fi.asset_id FROM cat_search_names JOIN cat_file_instances fi ON "
          "fi.id = cat_search_names.rowid WHERE cat_search_names MATCH ?{0} UNION SELECT rowid "
          "FROM cat_search_tags WHERE cat_search_tags MATCH ?{0}) AND {1}",
          m, kTextTest);
    } else if (route == TextRoute::PageWalk) {
      where += fmt::format(" AND {}", kTextTest);
    } else {
      where +=
          " AND (a.id IN (SELECT fi.asset_id FROM cat_file_instances fi WHERE fi.filename LIKE "
          "?1 COLLATE NOCASE) OR a.people LIKE ?1 COLLATE NOCASE OR a.keywords LIKE ?1 COLLATE "
          "NOCASE)";
    }
  }
  add_place_filters(f, q, where);
  auto lim = next(Param{std::max<int64_t>(f.limit, 1), {}});
  auto off = next(Param{std::max<int64_t>(f.offset, 0), {}});
  q.sql = fmt::format(
      "{} FROM (SELECT a.id FROM cat_assets a WHERE 1=1{} ORDER BY {} LIMIT ?{} OFFSET ?{}) page "
      "CROSS JOIN cat_assets a ON a.id = page.id ORDER BY {}",
      kRowColumns, where, kPageOrder, lim, off, kPageOrder);
  return q;
}

// The first walk's statement, which is not the page: the first `walked` assets that pass the
// volume and folder filters, in page order, each with whether its texts match (column 1). The
// filter must have a text.
PageQuery build_first_walk_query(const CatalogFilter& f, int64_t walked) {
  PageQuery q;
  q.next(Param{std::nullopt, *text_pattern(f)});
  std::string where;
  add_place_filters(f, q, where);
  auto n = q.next(Param{walked, {}});
  q.sql = fmt::format("SELECT a.id, {} FROM cat_assets a WHERE 1=1{} ORDER BY {} LIMIT ?{}",
                      kTextTest, where, kPageOrder, n);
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

// What a page walk's visit of one asset costs against the check of one candidate the index
// names: 2.6 to 10 times as much, measured at 100,000 and 1,000,000 assets.
constexpr double kVisitPerCandidate = 4.0;

// How much of the catalogue a first walk visits for a text the index cannot serve (one or two
// characters, or while the index is built) before the tables are read instead: a visit costs
// about 19 times what reading one asset's texts in the tables does (3.2 us against 0.17 us at
// 1,000,000 assets), so a walk of 1/128 of the assets that does not fill the page adds about
// 15 % to the tables' read, and one that does answers a common text (most short texts) at
// once (the walk stops at the page's last match). It may visit four times the page at least,
// so a small catalogue is walked whole.
constexpr int64_t kFirstWalkShare = 128;
constexpr int64_t kFirstWalkPages = 4;

// An upper bound of the number of assets (ids are positive and unique).
Result<int64_t> largest_asset_id(db::Connection& conn) {
  return conn.query_one("SELECT COALESCE(MAX(id), 0) FROM cat_assets",
                        [](db::Statement& s) { return s.int64(0); });
}

// The route of the filter's text (`asked`, or the cheaper one when Chosen), with the index's
// query in `match` for Candidates. A walk in page order visits about (offset + limit) *
// assets / matches assets before its page is full; checking the candidates costs about one
// visit each. So the walk is cheaper once the candidates pass the square root of
// kVisitPerCandidate * (offset + limit) * assets, and the index counts them up to there.
Result<TextRoute> text_route(db::Connection& conn, const CatalogFilter& f, TextRoute asked,
                             std::string& match) {
  if (asked == TextRoute::Tables || !text_pattern(f)) return TextRoute::Tables;
  if (asked == TextRoute::FirstWalk) return asked;
  auto query = db::text_search_match(trim_white_space(*f.text));
  if (!query || !QTRY(db::text_search_index_complete(conn)))
    return asked == TextRoute::Chosen ? TextRoute::FirstWalk : TextRoute::Tables;
  match = std::move(*query);
  if (asked != TextRoute::Chosen) return asked;
  const double wanted =
      static_cast<double>(std::max<int64_t>(f.limit, 1)) + std::max<int64_t>(f.offset, 0);
  const auto assets = QTRY(largest_asset_id(conn));
  const double bound = std::ceil(std::sqrt(kVisitPerCandidate * wanted * assets));
  const int64_t cap = bound >= 9e18 ? std::numeric_limits<int64_t>::max()
                                    : std::max<int64_t>(static_cast<int64_t>(bound), 1);
  const int64_t candidates = QTRY(db::count_text_search_rows(conn, match, cap));
  return candidates < cap ? TextRoute::Candidates : TextRoute::PageWalk;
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

// The page's asset ids by a walk of the first assets in page order, stopped once it has seen
// the page's last match; none when those assets do not hold the whole page (the tables must
// then be read).
Result<std::optional<std::vector<int64_t>>> first_walk_page(db::Connection& conn,
                                                            const CatalogFilter& f) {
  const int64_t page = std::max<int64_t>(f.limit, 1);
  const int64_t offset = std::max<int64_t>(f.offset, 0);
  const int64_t assets = QTRY(largest_asset_id(conn));
  if (page > assets || offset > assets - page) return std::nullopt;
  const int64_t wanted = page + offset;
  const int64_t walked =
      std::max(assets / kFirstWalkShare, std::min(assets, wanted * kFirstWalkPages));
  PageQuery q = build_first_walk_query(f, walked);
  db::Statement st = QTRY(prepare_bound(conn, q));
  std::vector<int64_t> ids;
  int64_t matched = 0;
  while (matched < wanted && QTRY(st.step())) {
    if (st.int64(1) == 0) continue;
    if (matched++ >= offset) ids.push_back(st.int64(0));
  }
  // Fewer matches than the page needs are the whole answer only when every asset was walked.
  if (matched < wanted && walked < assets) return std::nullopt;
  return std::optional(std::move(ids));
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
                               catalog::QueryForm form, TextRoute route) {
  auto volumes = QTRY(catalog::list_catalog_volumes(conn));
  std::unordered_set<int64_t> online;
  std::unordered_map<int64_t, std::string> labels;
  for (const auto& v : volumes) {
    if (v.is_online) online.insert(v.id);
    labels.emplace(v.id, v.label);
  }

  std::vector<PageRow> rows;
  if (form == catalog::QueryForm::Plain) {
    rows = QTRY(read_page(conn, build_plain_page_query(filter)));
  } else {
    std::string match;
    TextRoute taken = QTRY(text_route(conn, filter, route, match));
    bool answered = false;
    if (taken == TextRoute::FirstWalk) {
      // The walk, its count of assets and the rows see one snapshot.
      std::optional<db::Transaction> snapshot;
      if (conn.autocommit()) snapshot.emplace(QTRY(db::Transaction::begin(conn)));
      auto page_ids = QTRY(first_walk_page(conn, filter));
      if (page_ids) {
        rows = QTRY(read_page(conn, rows_of_ids(*page_ids)));
        answered = true;
      }
      taken = TextRoute::Tables;
    }
    if (!answered) rows = QTRY(read_page(conn, build_page_query(filter, taken, match)));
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
