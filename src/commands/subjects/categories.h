/*
 * Declares the records, JSON conversions and commands for a two-level grouping of subjects: an
 * organization has categories, and a category has subcategories. Payload structs are filled from
 * the page's JSON by the JsonDecoder specializations at the end. Full records come back from a
 * single-row read after a write, and the WithCount records come from the lists. get_category and
 * get_subcategory take an open connection, so they can join work the caller already has under way.
 */
#pragma once
// Categories (teams, groups) of an organization and their subcategories.

#include <cstdint>
#include <optional>
#include <string>

#include "commands/command.h"
#include "db/sqlite.h"

namespace quillmar::commands {

struct Category {
  int64_t id = 0;
  int64_t organization_id = 0;
  std::string name;
  std::optional<std::string> description;
  int64_t sort_order = 0;
  std::string created_at;
  std::string updated_at;
};

// display_name is separate from name and may be absent; nothing here puts name in its place.
struct Subcategory {
  int64_t id = 0;
  int64_t category_id = 0;
  std::string name;
  std::optional<std::string> display_name;
  std::optional<std::string> description;
  int64_t sort_order = 0;
  std::string created_at;
  std::string updated_at;
};

// subject_count is computed by the list query and isn't a stored column.
struct CategoryWithCount {
  int64_t id = 0;
  int64_t organization_id = 0;
  std::string name;
  std::optional<std::string> description;
  int64_t sort_order = 0;
  int64_t subject_count = 0;
};

// Carries no description, unlike Subcategory.
struct SubcategoryWithCount {
  int64_t id = 0;
  int64_t category_id = 0;
  std::string name;
  std::optional<std::string> display_name;
  int64_t sort_order = 0;
  int64_t subject_count = 0;
};

struct NewCategory {
  int64_t organization_id = 0;
  std::string name;
  std::optional<std::string> description;
};

// description replaces the stored one even when empty, so leaving it out is not a way to keep it.
struct UpdateCategory {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> description;
};

struct NewSubcategory {
  int64_t category_id = 0;
  std::string name;
  std::optional<std::string> display_name;
  std::optional<std::string> description;
};

struct UpdateSubcategory {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> display_name;
  std::optional<std::string> description;
};

Json to_json(const Category& c);
Json to_json(const Subcategory& s);
Json to_json(const CategoryWithCount& c);
Json to_json(const SubcategoryWithCount& s);

// An empty optional means that no row has the id; a database failure is the Result's error.
Result<std::optional<Category>> get_category(db::Connection& conn, int64_t id);
Result<std::optional<Subcategory>> get_subcategory(db::Connection& conn, int64_t id);

Result<Json> cmd_categories_list(CommandContext& ctx);
Result<Json> cmd_categories_create(CommandContext& ctx);
Result<Json> cmd_categories_update(CommandContext& ctx);
Result<Json> cmd_categories_delete(CommandContext& ctx);
Result<Json> cmd_subcategories_list(CommandContext& ctx);
Result<Json> cmd_subcategories_list_by_org(CommandContext& ctx);
Result<Json> cmd_subcategories_create(CommandContext& ctx);
Result<Json> cmd_subcategories_update(CommandContext& ctx);
Result<Json> cmd_subcategories_delete(CommandContext& ctx);

}  // namespace quillmar::commands

namespace quillmar {
// Specializing in namespace quillmar, where the template lives, lets ctx.arg decode the payload
// type by name.
template <>
struct JsonDecoder<commands::NewCategory> {
  static Result<commands::NewCategory> decode(const Json& v);
};
}  // namespace quillmar

namespace quillmar {
template <>
struct JsonDecoder<commands::UpdateCategory> {
  static Result<commands::UpdateCategory> decode(const Json& v);
};
}  // namespace quillmar

namespace quillmar {
template <>
struct JsonDecoder<commands::NewSubcategory> {
  static Result<commands::NewSubcategory> decode(const Json& v);
};
}  // namespace quillmar

namespace quillmar {
template <>
struct JsonDecoder<commands::UpdateSubcategory> {
  static Result<commands::UpdateSubcategory> decode(const Json& v);
};
}  // namespace quillmar
