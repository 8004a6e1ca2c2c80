#pragma once
// A job's photos for the page, and the photos counted by status.

#include <cstdint>

#include "commands/command.h"
#include "processing/job_photos.h"

namespace quillmar::commands {

struct JobStatusCounts {
  int64_t total = 0;
  int64_t pending = 0;
  int64_t matched = 0;
  int64_t embedded = 0;
  int64_t unmatched = 0;
  int64_t error = 0;
  int64_t skipped = 0;
};

// The twelve keys in column order, nulls kept, the two flags as booleans.
Json to_json(const processing::JobPhoto& p);
Json to_json(const JobStatusCounts& c);

Result<Json> cmd_processing_list_photos(CommandContext& ctx);
Result<Json> cmd_processing_status_counts(CommandContext& ctx);

}  // namespace quillmar::commands
