#include "commands/catalog/list_statements.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/text.h"

namespace quillmar::commands::list_sql {

std::optional<std::string> text_pattern(const CatalogFilter& f) {
  if (!f.text) return std::nullopt;
  std::string_view trimmed = trim_white_space(*f.text);
  if (trimmed.empty()) return std::nullopt;
  return fmt::format("%{}%", trimmed);
}

std::string prefix_end(std::string prefix) {
  prefix.back() = static_cast<char>(prefix.back() + 1);
  return prefix;
}

std::string filter_conditions(const CatalogFilter& f, PageQuery& q) {
  auto next = [&q](Param p) { return q.next(std::move(p)); };
  std::vector<std::string> parts;
  if (auto pattern = text_pattern(f)) {
    next(Param{std::nullopt, std::move(*pattern)});
    parts.emplace_back(kTextTest);
  }
  if (f.volume_id) {
    auto n = next(Param{f.volume_id, {}});
    parts.push_back(
        fmt::format("EXISTS (SELECT 1 FROM cat_file_instances fv WHERE fv.asset_id = a.id AND "
                    "fv.volume_id = ?{})",
                    n));
  }
  if (f.folder_volume_id && f.folder) {
    auto vol = next(Param{f.folder_volume_id, {}});
    if (!f.folder->empty()) {
      // The folder is a prefix compared exactly (case and all), never a LIKE pattern, so
      // "a_b" does not match "axb/..." and "Photos" does not match "photos/...".
      auto prefix = next(Param{std::nullopt, *f.folder + "/"});
      parts.push_back(
          fmt::format("EXISTS (SELECT 1 FROM cat_file_instances ff WHERE ff.asset_id = a.id AND "
                      "ff.volume_id = ?{0} AND substr(ff.rel_path, 1, length(?{1})) = ?{1})",
                      vol, prefix));
    } else {
      parts.push_back(
          fmt::format("EXISTS (SELECT 1 FROM cat_file_instances ff WHERE ff.asset_id = a.id AND "
                      "ff.volume_id = ?{} AND ff.rel_path NOT LIKE '%/%')",
                      vol));
    }
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " AND ") + p;
  return out.empty() ? "1" : out;
}

namespace {

// The page order for a statement that reads ids under the filters' test: only the text's test
// reads people and keywords, which the page-order index carries; without one the narrow capture
// index serves the same order.
std::string_view test_order(const CatalogFilter& f) {
  return text_pattern(f) ? kPageOrder : kKeyOrder;
}

}  // namespace

PageQuery build_page_query(const CatalogFilter& f) {
  PageQuery q;
  std::string where = filter_conditions(f, q);
  auto lim = q.next(Param{std::max<int64_t>(f.limit, 1), {}});
  auto off = q.next(Param{std::max<int64_t>(f.offset, 0), {}});
  q.sql = fmt::format(
      "{} FROM (SELECT a.id FROM cat_assets a WHERE {} ORDER BY {} LIMIT ?{} OFFSET ?{}) page "
      "CROSS JOIN cat_assets a ON a.id = page.id ORDER BY {}",
      kRowColumns, where, test_order(f), lim, off, kPageOrder);
  return q;
}

PageQuery build_walk_query(const CatalogFilter& f) {
  PageQuery q;
  std::string test = filter_conditions(f, q);
  // The test is a CASE's condition, not the call's own argument: as a condition its ANDs stop
  // at the first false term, as a value they compute every term.
  q.sql = fmt::format(
      "SELECT a.id, a.capture_at FROM cat_assets a WHERE quillmar_pace(?{}, CASE WHEN {} THEN 1 "
      "ELSE 0 END) ORDER BY {}",
      q.params.size() + 1, test, test_order(f));
  return q;
}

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

void bind_params(db::Statement& st, const std::vector<Param>& params) {
  for (size_t i = 0; i < params.size(); ++i) {
    const int idx = static_cast<int>(i + 1);
    if (params[i].integer)
      st.bind(idx, *params[i].integer);
    else
      st.bind(idx, params[i].text);
  }
}

Result<db::StatementRef> cached_bound(db::Connection& conn, const PageQuery& q) {
  db::StatementRef st = QTRY(conn.cached(q.sql));
  bind_params(*st, q.params);
  return st;
}

std::string json_ids(std::span<const int64_t> ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(ids[i]);
  }
  return out + "]";
}

PageQuery rows_of_ids(const std::vector<int64_t>& ids) {
  PageQuery q;
  auto n = q.next(Param{std::nullopt, json_ids(ids)});
  q.sql = fmt::format(
      "{} FROM (SELECT value AS id FROM json_each(?{})) page CROSS JOIN cat_assets a ON a.id = "
      "page.id ORDER BY {}",
      kRowColumns, n, kPageOrder);
  return q;
}

}  // namespace quillmar::commands::list_sql
