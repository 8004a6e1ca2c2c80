/*
 * Answers subject lists by category, by subcategory and without a category, the count of the last,
 * and external ids by prefix. The three list commands differ just in argument name and read
 * function, and share one helper that fetches the rows and turns them into JSON. The count and the
 * prefix search run their own SQL against a single organization.
 */
#include "commands/subjects/subject_lists.h"

#include "commands/subjects/subjects.h"
#include "db/pool.h"
#include "db/row_reader.h"

namespace quillmar::commands {

namespace {

using ListRead = Result<std::vector<Subject>> (*)(db::Connection&, int64_t);

// The argument named by key is handed to read as its id, so the two must speak of the same kind of
// record: "categoryId" goes with list_subjects_by_category.
Result<Json> list_command(CommandContext& ctx, std::string_view key, ListRead read) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto id = QTRY(ctx.arg<int64_t>(key));
  std::vector<Subject> rows;
  {
    auto w = pool->writer();
    rows = QTRY(read(*w, id));
  }
  return to_json(rows);
}

Result<std::vector<Subject>> list_uncategorized(db::Connection& conn, int64_t organization_id) {
  static const std::string sql = subject_select(
      "WHERE organization_id = ?1 AND category_id IS NULL ORDER BY display_name COLLATE NOCASE");
  return query_subjects(conn, sql, organization_id);
}

}  // namespace

Result<Json> cmd_subjects_list_by_category(CommandContext& ctx) {
  return list_command(ctx, "categoryId", list_subjects_by_category);
}

Result<Json> cmd_subjects_list_by_subcategory(CommandContext& ctx) {
  return list_command(ctx, "subcategoryId", list_subjects_by_subcategory);
}

Result<Json> cmd_subjects_list_uncategorized(CommandContext& ctx) {
  return list_command(ctx, "organizationId", list_uncategorized);
}

Result<Json> cmd_subjects_count_uncategorized(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto org = QTRY(ctx.arg<int64_t>("organizationId"));
  auto w = pool->writer();
  // Keep this condition equal to the one in list_uncategorized, or the count and the list
  // disagree.
  return Json(QTRY(w->query_one(
      "SELECT COUNT(*) FROM subjects WHERE organization_id = ?1 AND category_id IS NULL",
      [](db::Statement& s) { return s.int64(0); }, org)));
}

// The prefix goes into LIKE unescaped: "%" and "_" in it act as wildcards, and ASCII letters
// match without regard to case. The answer is in byte order and not made distinct.
Result<Json> cmd_subjects_external_ids_with_prefix(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto org = QTRY(ctx.arg<int64_t>("organizationId"));
  auto prefix = QTRY(ctx.arg<std::string>("prefix"));
  std::vector<std::string> ids;
  {
    auto w = pool->writer();
    auto st = QTRY(w->cached(
        "SELECT external_id FROM subjects WHERE organization_id = ?1 AND external_id LIKE ?2 "
        "ORDER BY external_id"));
    // "S10" becomes the pattern "S10%", which matches "S10" and "S1042"; an empty prefix becomes
    // "%" and leaves the organization as the only filter.
    st->bind(1, org).bind(2, prefix + "%");
    ids = QTRY(db::collect_rows(*st, [](const db::Statement& row) {
      db::RowReader r(row);
      return r.finish(r.text(0));
    }));
  }
  Json out = Json::array();
  for (auto& id : ids) out.push_back(std::move(id));
  return out;
}

}  // namespace quillmar::commands
