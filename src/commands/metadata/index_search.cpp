/*
 * Searches the photo index by text, folder and date. The decoder fills an IndexQuery,
 * build_index_search turns its set fields into SQL with a matching parameter list, and
 * search_photo_index binds that list and reads the rows into JSON. User values travel only as
 * bound parameters. The order of the list is the contract between building and binding.
 */
#include "commands/metadata/index_search.h"

#include <fmt/format.h>

#include "core/text.h"
#include "db/row_reader.h"
#include "processing/folder_index.h"
#include "store/photo_index.h"

namespace quillmar::commands {

namespace {

// The trimmed, fully lower-cased text, or none when nothing is left.
std::optional<std::string> search_text(const std::optional<std::string>& field) {
  if (!field) return std::nullopt;
  auto trimmed = trim_white_space(*field);
  // A blank field must add no condition: a pattern of "%%" would still drop the rows whose column
  // is NULL.
  if (trimmed.empty()) return std::nullopt;
  return lower_full(trimmed);
}

// A value of another storage class fails the row, and with it the search.
Result<store::IndexedPhoto> read_row(const db::Statement& st) {
  db::RowReader r(st);
  store::IndexedPhoto photo;
  photo.file_path = r.text(0);
  photo.file_name = store::index_file_name(photo.file_path);
  photo.mtime = r.integer(1);
  photo.file_size = r.integer(2);
  photo.capture_at = r.opt_integer(3);
  // Columns 4 to 8 are persons, keywords, title, headline and description, so values[0] holds
  // persons and values[4] description. Reordering the SELECT would silently swap these texts.
  for (int i = 0; i < 5; ++i) photo.values[static_cast<size_t>(i)] = r.opt_text(4 + i);
  return r.finish(std::move(photo));
}

}  // namespace

IndexSearchSql build_index_search(const IndexQuery& q) {
  IndexSearchSql out;
  // WHERE 1=1 lets each condition start with AND. With no field set, the query lists the newest
  // photos up to the default limit.
  out.sql =
      "SELECT file_path, mtime, file_size, capture_at, persons, keywords, title, headline, "
      "description FROM photo_index WHERE 1=1";
  // Answers the 1-based number of the parameter just added, ready for use as ?N: the first call
  // gives 1.
  auto next = [&](auto value) {
    out.params.emplace_back(std::move(value));
    return out.params.size();
  };
  // Must stay the first condition, since its SQL names ?1 outright and reuses that one parameter
  // for five columns.
  if (auto text = search_text(q.anywhere)) {
    next("%" + *text + "%");
    out.sql +=
        " AND (persons_lc LIKE ?1 OR keywords_lc LIKE ?1 OR title_lc LIKE ?1 OR headline_lc LIKE "
        "?1 OR description_lc LIKE ?1)";
  }
  const std::pair<const std::optional<std::string>*, const char*> columns[] = {
      {&q.persons, "persons_lc"},
      {&q.keywords, "keywords_lc"},
      {&q.title, "title_lc"},
      {&q.headline, "headline_lc"},
      {&q.description, "description_lc"}};
  // Conditions add up. Persons "ANA" and title " Cup " alone give persons_lc LIKE ?1 AND title_lc
  // LIKE ?2, bound to "%ana%" and "%cup%".
  for (const auto& [field, column] : columns)
    if (auto text = search_text(*field))
      out.sql += fmt::format(" AND {} LIKE ?{}", column, next("%" + *text + "%"));
  // Compares the start of the path literally, so "%" or "_" in a folder name is no wildcard, as it
  // would be with LIKE.
  if (q.folder && !trim_white_space(*q.folder).empty())
    out.sql += fmt::format(" AND substr(file_path, 1, length(?{0})) = ?{0}",
                           next(processing::folder_prefix(*q.folder)));
  // A photo without a capture time is judged by its file time. Both bounds are inclusive, and the
  // sort below uses the same expression.
  if (q.date_from)
    out.sql += fmt::format(" AND COALESCE(capture_at, mtime) >= ?{}", next(*q.date_from));
  if (q.date_to)
    out.sql += fmt::format(" AND COALESCE(capture_at, mtime) <= ?{}", next(*q.date_to));
  int64_t limit = q.limit ? std::min<int64_t>(*q.limit, kMaxSearchLimit) : kDefaultSearchLimit;
  out.sql += fmt::format(" ORDER BY COALESCE(capture_at, mtime) DESC LIMIT ?{}", next(limit));
  return out;
}

Result<Json> search_photo_index(db::DbPool& pool, const IndexQuery& query) {
  auto built = build_index_search(query);
  auto writer = pool.writer();
  auto st = QTRY(writer->prepare(built.sql));
  // The list counts from 0 and SQL parameters from 1, so params[0] goes to ?1.
  for (size_t i = 0; i < built.params.size(); ++i)
    std::visit([&](const auto& v) { st.bind(static_cast<int>(i + 1), v); }, built.params[i]);
  Json out = Json::array();
  for (const auto& photo : QTRY(db::collect_rows(st, read_row)))
    out.push_back(store::indexed_photo_json(photo));
  return out;
}

Result<Json> cmd_search_index(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto query = QTRY(ctx.arg<IndexQuery>("query"));
  return search_photo_index(*pool, query);
}

}  // namespace quillmar::commands

namespace quillmar {
Result<commands::IndexQuery> JsonDecoder<commands::IndexQuery>::decode(const Json& v) {
  commands::IndexQuery q;
  RecordReader r(v, "struct IndexQuery", 10);
  QTRY_VOID(r.optional("anywhere", q.anywhere));
  QTRY_VOID(r.optional("persons", q.persons));
  QTRY_VOID(r.optional("keywords", q.keywords));
  QTRY_VOID(r.optional("title", q.title));
  QTRY_VOID(r.optional("headline", q.headline));
  QTRY_VOID(r.optional("description", q.description));
  QTRY_VOID(r.optional("folder", q.folder));
  QTRY_VOID(r.optional("date_from", q.date_from));
  QTRY_VOID(r.optional("date_to", q.date_to));
  QTRY_VOID(r.optional("limit", q.limit));
  QTRY_VOID(r.finish());
  return q;
}
}  // namespace quillmar
