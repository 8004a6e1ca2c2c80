#pragma once
// Jobs: one shoot of an organization. A new job of a folder shot before takes over the roster
// and team kit of that folder's most recent earlier jobs.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/command.h"
#include "db/sqlite.h"

namespace quillmar::commands {

// One row of `jobs`. The team-colour switch and the cascade columns are not part of it.
struct Job {
  int64_t id = 0;
  std::string external_id;
  std::string name;
  int64_t organization_id = 0;
  std::optional<std::string> shoot_date;
  std::string status;
  std::optional<std::string> source_folder;
  std::optional<std::string> notes;
  // The stored stamp-template set as JSON text, answered as one string.
  std::optional<std::string> stamp_templates;
  bool aws_enabled = false;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> completed_at;
};

struct NewJob {
  std::string external_id;
  std::string name;
  int64_t organization_id = 0;
  std::optional<std::string> shoot_date;
  std::optional<std::string> source_folder;
  std::optional<std::string> notes;
};

struct UpdateJob {
  int64_t id = 0;
  std::string external_id;
  std::string name;
  std::optional<std::string> shoot_date;
  std::optional<std::string> status;  // absent keeps the current status
  std::optional<std::string> source_folder;
  std::optional<std::string> notes;
  std::optional<std::string> stamp_templates;
  std::optional<bool> aws_enabled;  // absent keeps the current value
};

inline constexpr std::string_view kJobColumns =
    "id, external_id, name, organization_id, shoot_date, status, source_folder, notes, "
    "stamp_templates, aws_enabled, created_at, updated_at, completed_at";

Result<Job> read_job_row(const db::Statement& row);
Json to_json(const Job& job);

// One job by id on a connection the caller holds, or none.
Result<std::optional<Job>> find_job(db::Connection& conn, int64_t id);

Result<Json> cmd_jobs_list(CommandContext& ctx);
Result<Json> cmd_jobs_list_by_org(CommandContext& ctx);
Result<Json> cmd_jobs_get(CommandContext& ctx);
Result<Json> cmd_jobs_for_source_folder(CommandContext& ctx);
Result<Json> cmd_jobs_create(CommandContext& ctx);
Result<Json> cmd_jobs_update(CommandContext& ctx);
Result<Json> cmd_jobs_delete(CommandContext& ctx);

}  // namespace quillmar::commands

namespace quillmar {
template <>
struct JsonDecoder<commands::NewJob> {
  static Result<commands::NewJob> decode(const Json& v);
};
}  // namespace quillmar

namespace quillmar {
template <>
struct JsonDecoder<commands::UpdateJob> {
  static Result<commands::UpdateJob> decode(const Json& v);
};
}  // namespace quillmar
