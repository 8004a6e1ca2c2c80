#pragma once
// Hand tagging: replacing the subjects of one photo or of many, and listing a photo's subjects.
// Setting a list moves the photo to 'matched' (some subjects) or 'pending' (none).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/command.h"
#include "db/sqlite.h"

namespace quillmar::commands {

struct PhotoSubjectEntry {
  int64_t id = 0;
  int64_t photo_id = 0;
  int64_t subject_id = 0;
  std::optional<double> confidence;
  std::string source;
  std::string subject_external_id;
  std::string subject_display_name;
};

Json to_json(const PhotoSubjectEntry& e);

// Replaces every row of the photo with 'manual' rows for `subject_ids`, in one transaction;
// a failure rolls back, so the old rows stand.
Status replace_photo_subjects(db::Connection& conn, int64_t photo_id,
                              const std::vector<int64_t>& subject_ids);

Result<Json> cmd_processing_set_photo_subjects(CommandContext& ctx);
Result<Json> cmd_processing_set_photo_subjects_bulk(CommandContext& ctx);
Result<Json> cmd_processing_list_photo_subjects(CommandContext& ctx);

}  // namespace quillmar::commands
