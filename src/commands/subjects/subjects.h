#pragma once
// Subjects: the people of an organization that faces are matched to, jobs assign stamp values
// to and stamping writes into photos. The shared reads here serve the list commands, the CSV
// round trip and stamping, each on a connection its caller already holds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.h"
#include "db/sqlite.h"

namespace quillmar::commands {

struct Subject {
  int64_t id = 0;
  std::string external_id;
  std::string display_name;
  int64_t organization_id = 0;
  std::optional<std::string> grade_or_year;
  std::optional<std::string> team_or_group;
  bool is_staff = false;
  std::optional<std::string> notes;
  std::optional<int64_t> category_id;
  std::optional<int64_t> subcategory_id;
  std::optional<std::string> thumbnail_path;
  std::optional<std::string> jersey_number;
  std::string created_at;
  std::string updated_at;
};

struct NewSubject {
  std::string external_id;
  std::string display_name;
  int64_t organization_id = 0;
  std::optional<std::string> grade_or_year;
  std::optional<std::string> team_or_group;
  bool is_staff = false;
  std::optional<std::string> notes;
  std::optional<int64_t> category_id;
  std::optional<int64_t> subcategory_id;
  std::optional<std::string> jersey_number;
};

struct UpdateSubject {
  int64_t id = 0;
  std::string external_id;
  std::string display_name;
  std::optional<std::string> grade_or_year;
  std::optional<std::string> team_or_group;
  bool is_staff = false;
  std::optional<std::string> notes;
  std::optional<int64_t> category_id;
  std::optional<int64_t> subcategory_id;
  std::optional<std::string> jersey_number;
};

// Every read of whole subjects selects these columns and reads them by position.
inline constexpr std::string_view kSubjectColumns =
    "id, external_id, display_name, organization_id, grade_or_year, team_or_group, is_staff, "
    "notes, category_id, subcategory_id, thumbnail_path, jersey_number, created_at, updated_at";

// "SELECT <subject columns> FROM subjects " followed by `tail`.
std::string subject_select(std::string_view tail);
// Runs a statement made by subject_select with ?1 bound to `param`.
Result<std::vector<Subject>> query_subjects(db::Connection& conn, const std::string& sql,
                                            int64_t param);
// One row selected with kSubjectColumns (from column `first` on).
Result<Subject> read_subject(const db::Statement& row, int first = 0);
Json to_json(const Subject& s);
Json to_json(const std::vector<Subject>& list);
Json to_json(std::vector<Subject>&& list);

Result<std::optional<Subject>> get_subject(db::Connection& conn, int64_t id);
// The lists sort by display name without regard to ASCII case.
Result<std::vector<Subject>> list_subjects_by_org(db::Connection& conn, int64_t organization_id);
Result<std::vector<Subject>> list_subjects_by_category(db::Connection& conn, int64_t category_id);
Result<std::vector<Subject>> list_subjects_by_subcategory(db::Connection& conn,
                                                          int64_t subcategory_id);

Result<Json> cmd_subjects_list_by_org(CommandContext& ctx);
Result<Json> cmd_subjects_count(CommandContext& ctx);
Result<Json> cmd_subjects_get(CommandContext& ctx);
Result<Json> cmd_subjects_create(CommandContext& ctx);
Result<Json> cmd_subjects_update(CommandContext& ctx);
Result<Json> cmd_subjects_delete(CommandContext& ctx);
Result<Json> cmd_subjects_delete_bulk(CommandContext& ctx);

}  // namespace quillmar::commands

namespace quillmar {
template <>
struct JsonDecoder<commands::NewSubject> {
  static Result<commands::NewSubject> decode(const Json& v);
};
}  // namespace quillmar

namespace quillmar {
template <>
struct JsonDecoder<commands::UpdateSubject> {
  static Result<commands::UpdateSubject> decode(const Json& v);
};
}  // namespace quillmar
