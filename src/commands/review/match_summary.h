#pragma once
// How far matching of one job (or of all jobs) has got: photos by recognition state, and face
// detections counted by match source.

#include <cstdint>

#include "commands/command.h"

namespace quillmar::commands {

struct JobMatchSummary {
  int64_t total_photos = 0;
  int64_t matched_photos = 0;
  int64_t scanned_unmatched_photos = 0;
  int64_t pending_photos = 0;
  int64_t auraface_matched_photos = 0;
  int64_t aws_matched_photos = 0;
  bool aws_enabled = false;
};

Json to_json(const JobMatchSummary& s);

Result<Json> cmd_processing_job_match_summary(CommandContext& ctx);
Result<Json> cmd_processing_review_source_counts(CommandContext& ctx);

}  // namespace quillmar::commands
