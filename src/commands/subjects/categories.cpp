/*
 * Turns the page's category and subcategory commands into SQL on the writer connection and JSON
 * answers. Lists go through list_command, which binds one id, reads the rows into structs and
 * converts those with to_json; deletes go through delete_command. Create and update decode a
 * payload, write it, then read the row back by id under the same hold of the writer, so the answer
 * carries what the database filled in. The row readers depend on the column order of the SELECT
 * they are paired with.
 */
#include "commands/subjects/categories.h"

#include <fmt/format.h>

#include "core/json_optional.h"
#include "db/pool.h"
#include "db/row_reader.h"

namespace quillmar::commands {

namespace {

// Pairs with the SELECT in get_category. The getters hand back plain values and only finish gives
// a Result, so the struct must leave through finish and not be returned directly.
Result<Category> read_category(const db::Statement& row) {
  db::RowReader r(row);
  Category c;
  c.id = r.integer(0);
  c.organization_id = r.integer(1);
  c.name = r.text(2);
  c.description = r.opt_text(3);
  c.sort_order = r.integer(4);
  c.created_at = r.text(5);
  c.updated_at = r.text(6);
  return r.finish(std::move(c));
}

// Pairs with the SELECT in get_subcategory. display_name sits at index 3, ahead of description, so
// the later indexes are one higher than in read_category.
Result<Subcategory> read_subcategory(const db::Statement& row) {
  db::RowReader r(row);
  Subcategory s;
  s.id = r.integer(0);
  s.category_id = r.integer(1);
  s.name = r.text(2);
  s.display_name = r.opt_text(3);
  s.description = r.opt_text(4);
  s.sort_order = r.integer(5);
  s.created_at = r.text(6);
  s.updated_at = r.text(7);
  return r.finish(std::move(s));
}

// Index 5 is the counting subquery of cmd_categories_list, where read_category has created_at; the
// two readers can't be swapped.
Result<CategoryWithCount> read_category_with_count(const db::Statement& row) {
  db::RowReader r(row);
  CategoryWithCount c;
  c.id = r.integer(0);
  c.organization_id = r.integer(1);
  c.name = r.text(2);
  c.description = r.opt_text(3);
  c.sort_order = r.integer(4);
  c.subject_count = r.integer(5);
  return r.finish(std::move(c));
}

// Pairs with kSubcategoryCountList, which selects no description, so sort_order is at index 4 and
// the count at 5.
Result<SubcategoryWithCount> read_subcategory_with_count(const db::Statement& row) {
  db::RowReader r(row);
  SubcategoryWithCount s;
  s.id = r.integer(0);
  s.category_id = r.integer(1);
  s.name = r.text(2);
  s.display_name = r.opt_text(3);
  s.sort_order = r.integer(4);
  s.subject_count = r.integer(5);
  return r.finish(std::move(s));
}

// T is named by the caller because it can't be deduced from the arguments; read must produce a
// Result of that T. key is the name of the page's argument, and sql must take that id as ?1, its
// only parameter.
template <class T, class F>
Result<Json> list_command(CommandContext& ctx, std::string_view key, std::string_view sql, F read) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto id = QTRY(ctx.arg<int64_t>(key));
  std::vector<T> rows;
  {
    // The inner scope ends the hold on the writer, and the use of the statement, before the JSON
    // is built. rows is declared outside so that it outlives both.
    auto w = pool->writer();
    auto st = QTRY(w->cached(sql));
    st->bind(1, id);
    rows = QTRY(db::collect_rows(*st, read));
  }
  // Starting from an array makes an empty list answer [] and not null.
  Json out = Json::array();
  for (const auto& row : rows) out.push_back(to_json(row));
  return out;
}

// Reads the argument "id" and binds it as ?1. The number of deleted rows isn't looked at, so the
// answer is null even when the id matched nothing.
Result<Json> delete_command(CommandContext& ctx, std::string_view sql) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto id = QTRY(ctx.arg<int64_t>("id"));
  auto w = pool->writer();
  // One statement: the foreign keys delete or clear what hangs on the row. A clearing that
  // clashes on the subjects' unique external id index undoes the whole statement.
  QTRY_VOID(w->exec_params(sql, id));
  return nullptr;
}

// Ends in a space so that a JOIN or WHERE can follow directly. The count is a subquery per
// subcategory, which keeps those without subjects in the list with a count of 0. The alias s is
// what the appended text refers to.
constexpr std::string_view kSubcategoryCountList =
    "SELECT s.id, s.category_id, s.name, s.display_name, s.sort_order, (SELECT COUNT(*) FROM "
    "subjects sj WHERE sj.subcategory_id = s.id) FROM subcategories s ";

}  // namespace

// The keys are the names the page reads. description is set even when there is none, so the key is
// present in every answer.
Json to_json(const Category& c) {
  Json j = Json::object();
  j["id"] = c.id;
  j["organization_id"] = c.organization_id;
  j["name"] = c.name;
  j["description"] = json_or_null(c.description);
  j["sort_order"] = c.sort_order;
  j["created_at"] = c.created_at;
  j["updated_at"] = c.updated_at;
  return j;
}

Json to_json(const Subcategory& s) {
  Json j = Json::object();
  j["id"] = s.id;
  j["category_id"] = s.category_id;
  j["name"] = s.name;
  j["display_name"] = json_or_null(s.display_name);
  j["description"] = json_or_null(s.description);
  j["sort_order"] = s.sort_order;
  j["created_at"] = s.created_at;
  j["updated_at"] = s.updated_at;
  return j;
}

// Has the count in place of the two timestamps that a single category carries.
Json to_json(const CategoryWithCount& c) {
  Json j = Json::object();
  j["id"] = c.id;
  j["organization_id"] = c.organization_id;
  j["name"] = c.name;
  j["description"] = json_or_null(c.description);
  j["sort_order"] = c.sort_order;
  j["subject_count"] = c.subject_count;
  return j;
}

// Leaves out description as well as the timestamps, since the list query doesn't fetch them; a
// page can't take the missing key to mean that the description is empty.
Json to_json(const SubcategoryWithCount& s) {
  Json j = Json::object();
  j["id"] = s.id;
  j["category_id"] = s.category_id;
  j["name"] = s.name;
  j["display_name"] = json_or_null(s.display_name);
  j["sort_order"] = s.sort_order;
  j["subject_count"] = s.subject_count;
  return j;
}

}  // namespace quillmar::commands

namespace quillmar {
Result<commands::NewCategory> JsonDecoder<commands::NewCategory>::decode(const Json& v) {
  // The 3 matches the fields read below and has to change with them.
  RecordReader r(v, "struct NewCategory", 3);
  commands::NewCategory c;
  QTRY_VOID(r.required("organization_id", c.organization_id));
  QTRY_VOID(r.required("name", c.name));
  QTRY_VOID(r.optional("description", c.description));
  QTRY_VOID(r.finish_exact());
  return c;
}
}  // namespace quillmar

namespace quillmar {
// Has no organization_id, so an update can't move a category to another organization.
Result<commands::UpdateCategory> JsonDecoder<commands::UpdateCategory>::decode(const Json& v) {
  RecordReader r(v, "struct UpdateCategory", 3);
  commands::UpdateCategory c;
  QTRY_VOID(r.required("id", c.id));
  QTRY_VOID(r.required("name", c.name));
  QTRY_VOID(r.optional("description", c.description));
  QTRY_VOID(r.finish_exact());
  return c;
}
}  // namespace quillmar

namespace quillmar {
Result<commands::NewSubcategory> JsonDecoder<commands::NewSubcategory>::decode(const Json& v) {
  // Four fields, of which display_name and description are optional.
  RecordReader r(v, "struct NewSubcategory", 4);
  commands::NewSubcategory s;
  QTRY_VOID(r.required("category_id", s.category_id));
  QTRY_VOID(r.required("name", s.name));
  QTRY_VOID(r.optional("display_name", s.display_name));
  QTRY_VOID(r.optional("description", s.description));
  QTRY_VOID(r.finish_exact());
  return s;
}
}  // namespace quillmar

namespace quillmar {
// Takes the row's own id where NewSubcategory takes category_id, so the parent category can't be
// changed this way.
Result<commands::UpdateSubcategory> JsonDecoder<commands::UpdateSubcategory>::decode(
    const Json& v) {
  RecordReader r(v, "struct UpdateSubcategory", 4);
  commands::UpdateSubcategory s;
  QTRY_VOID(r.required("id", s.id));
  QTRY_VOID(r.required("name", s.name));
  QTRY_VOID(r.optional("display_name", s.display_name));
  QTRY_VOID(r.optional("description", s.description));
  QTRY_VOID(r.finish_exact());
  return s;
}
}  // namespace quillmar

namespace quillmar::commands {

// Works on the caller's connection and takes no hold of its own, so create and update can call it
// while they hold the writer. No match gives an empty optional, which is kept apart from a failed
// query.
Result<std::optional<Category>> get_category(db::Connection& conn, int64_t id) {
  auto st = QTRY(conn.cached(
      "SELECT id, organization_id, name, description, sort_order, created_at, updated_at FROM "
      "categories WHERE id = ?1"));
  st->bind(1, id);
  return db::first_row(*st, read_category);
}

// Same contract as get_category, for a subcategory row.
Result<std::optional<Subcategory>> get_subcategory(db::Connection& conn, int64_t id) {
  auto st = QTRY(conn.cached(
      "SELECT id, category_id, name, display_name, description, sort_order, created_at, "
      "updated_at FROM subcategories WHERE id = ?1"));
  st->bind(1, id);
  return db::first_row(*st, read_subcategory);
}

// The count covers subjects whose category_id is this category. Being a subquery, it also lists
// categories with no subjects, with a count of 0. Equal sort_order values fall back to the name,
// ignoring ASCII case.
Result<Json> cmd_categories_list(CommandContext& ctx) {
  return list_command<CategoryWithCount>(
      ctx, "organizationId",
      "SELECT c.id, c.organization_id, c.name, c.description, c.sort_order, (SELECT COUNT(*) "
      "FROM subjects s WHERE s.category_id = c.id) AS subject_count FROM categories c WHERE "
      "c.organization_id = ?1 ORDER BY c.sort_order, c.name COLLATE NOCASE",
      read_category_with_count);
}

// The SQL is joined once, on the first call, and reused by later ones.
Result<Json> cmd_subcategories_list(CommandContext& ctx) {
  static const std::string sql = std::string(kSubcategoryCountList) +
                                 "WHERE s.category_id = ?1 ORDER BY s.sort_order, s.name "
                                 "COLLATE NOCASE";
  return list_command<SubcategoryWithCount>(ctx, "categoryId", sql, read_subcategory_with_count);
}

// The subcategories of all the organization's categories, in one name order, not grouped.
Result<Json> cmd_subcategories_list_by_org(CommandContext& ctx) {
  // The join is needed because a subcategory stores only its category; the organization is found
  // on that parent row.
  static const std::string sql = std::string(kSubcategoryCountList) +
                                 "JOIN categories c ON c.id = s.category_id WHERE "
                                 "c.organization_id = ?1 ORDER BY s.sort_order, s.name "
                                 "COLLATE NOCASE";
  return list_command<SubcategoryWithCount>(ctx, "organizationId", sql,
                                            read_subcategory_with_count);
}

// sort_order isn't part of the payload or the INSERT, so its value comes from the table, and the
// read-back is what brings it into the answer.
Result<Json> cmd_categories_create(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto p = QTRY(ctx.arg<NewCategory>("payload"));
  std::optional<Category> row;
  int64_t id = 0;
  {
    // Insert, id read and read-back share this one hold. last_insert_rowid belongs to the
    // connection, so another insert in between would change the id it gives.
    auto w = pool->writer();
    QTRY_VOID(w->exec_params(
        "INSERT INTO categories (organization_id, name, description) VALUES (?1, ?2, ?3)",
        p.organization_id, p.name, p.description));
    id = w->last_insert_rowid();
    row = QTRY(get_category(*w, id));
  }
  // Checked after the writer is let go, as neither the message nor the JSON needs the database.
  if (!row) return fail(fmt::format("category {} not found after insert", id));
  return to_json(*row);
}

// The UPDATE doesn't report an unknown id by itself: it changes no row, the read-back then finds
// none, and the command fails with the message below. An empty description overwrites the stored
// one.
Result<Json> cmd_categories_update(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto p = QTRY(ctx.arg<UpdateCategory>("payload"));
  std::optional<Category> row;
  {
    auto w = pool->writer();
    QTRY_VOID(w->exec_params(
        "UPDATE categories SET name = ?1, description = ?2, updated_at = CURRENT_TIMESTAMP "
        "WHERE id = ?3",
        p.name, p.description, p.id));
    row = QTRY(get_category(*w, p.id));
  }
  if (!row) return fail(fmt::format("category {} not found after update", p.id));
  return to_json(*row);
}

Result<Json> cmd_categories_delete(CommandContext& ctx) {
  return delete_command(ctx, "DELETE FROM categories WHERE id = ?1");
}

// Follows the same steps as cmd_categories_create, with the parent category in place of the
// organization.
Result<Json> cmd_subcategories_create(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto p = QTRY(ctx.arg<NewSubcategory>("payload"));
  std::optional<Subcategory> row;
  int64_t id = 0;
  {
    auto w = pool->writer();
    QTRY_VOID(w->exec_params(
        "INSERT INTO subcategories (category_id, name, display_name, description) VALUES (?1, "
        "?2, ?3, ?4)",
        p.category_id, p.name, p.display_name, p.description));
    // Must be read before the hold ends, while this insert is still the connection's latest.
    id = w->last_insert_rowid();
    row = QTRY(get_subcategory(*w, id));
  }
  if (!row) return fail(fmt::format("subcategory {} not found after insert", id));
  return to_json(*row);
}

// Name, display name and description are all overwritten, so the page sends the ones it wants to
// keep too. An unknown id shows up as an empty read-back and becomes an error.
Result<Json> cmd_subcategories_update(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto p = QTRY(ctx.arg<UpdateSubcategory>("payload"));
  std::optional<Subcategory> row;
  {
    auto w = pool->writer();
    QTRY_VOID(w->exec_params(
        "UPDATE subcategories SET name = ?1, display_name = ?2, description = ?3, updated_at = "
        "CURRENT_TIMESTAMP WHERE id = ?4",
        p.name, p.display_name, p.description, p.id));
    row = QTRY(get_subcategory(*w, p.id));
  }
  if (!row) return fail(fmt::format("subcategory {} not found after update", p.id));
  return to_json(*row);
}

Result<Json> cmd_subcategories_delete(CommandContext& ctx) {
  return delete_command(ctx, "DELETE FROM subcategories WHERE id = ?1");
}

}  // namespace quillmar::commands
