/*
 * Declares the rows, payloads and results that the assignment commands exchange with the page,
 * with their JSON conversions. Data comes in through the two decoders and goes out through the
 * to_json overloads.
 */
#pragma once
// Job assignments: one subject enrolled in one job with the values stamped for that person at
// that shoot.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/command.h"

namespace quillmar::commands {

// A table row as read back after a create or an update.
struct JobAssignment {
  int64_t id = 0;
  int64_t job_id = 0;
  int64_t subject_id = 0;
  std::string stamp_value;
  std::optional<std::string> secondary_code;
  std::string created_at;
};

// The list's row: the subject's names are joined in, and created_at is left out.
struct AssignmentWithSubject {
  int64_t id = 0;
  int64_t job_id = 0;
  int64_t subject_id = 0;
  std::string stamp_value;
  std::optional<std::string> secondary_code;
  std::string subject_external_id;
  std::string subject_display_name;
};

// Used alone and as the bulk request's item; there job_id must equal the request's own.
struct NewAssignment {
  int64_t job_id = 0;
  int64_t subject_id = 0;
  std::string stamp_value;
  std::optional<std::string> secondary_code;
};

struct UpdateAssignment {
  int64_t id = 0;
  std::string stamp_value;
  std::optional<std::string> secondary_code;
};

// Says why one bulk item was not stored, keyed by its subject.
struct BulkAssignError {
  int64_t subject_id = 0;
  std::string message;
};

// created + skipped_duplicate + errored equals the number of items sent.
struct BulkAssignResult {
  uint64_t created = 0;
  uint64_t skipped_duplicate = 0;
  uint64_t errored = 0;
  std::vector<BulkAssignError> errors;
};

Json to_json(const JobAssignment& a);
Json to_json(const AssignmentWithSubject& a);
Json to_json(const BulkAssignResult& r);

Result<Json> cmd_assignments_list_for_job(CommandContext& ctx);
Result<Json> cmd_assignments_create(CommandContext& ctx);
Result<Json> cmd_assignments_create_bulk(CommandContext& ctx);
Result<Json> cmd_assignments_update(CommandContext& ctx);
Result<Json> cmd_assignments_delete(CommandContext& ctx);

}  // namespace quillmar::commands

namespace quillmar {
// Must be visible wherever a command asks for this type as an argument, the bulk vector included.
template <>
struct JsonDecoder<commands::NewAssignment> {
  static Result<commands::NewAssignment> decode(const Json& v);
};
}  // namespace quillmar

namespace quillmar {
template <>
struct JsonDecoder<commands::UpdateAssignment> {
  static Result<commands::UpdateAssignment> decode(const Json& v);
};
}  // namespace quillmar
