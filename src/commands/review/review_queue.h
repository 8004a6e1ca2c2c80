#pragma once
// The review queue: face detections with their photo, matched subject, the photo's embedded
// person names and the calibration marks, least confident first.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/command.h"
#include "db/assembled_query.h"

namespace quillmar::commands {

struct ReviewQueueItem {
  int64_t id = 0;
  int64_t photo_id = 0;
  std::string photo_path;
  double bbox_x = 0, bbox_y = 0, bbox_w = 0, bbox_h = 0;
  std::optional<double> quality;
  std::optional<int64_t> matched_subject_id;
  std::optional<std::string> matched_subject_name;
  std::optional<std::string> matched_subject_external_id;
  std::optional<double> match_confidence;
  std::string match_source;
  std::optional<std::string> iptc_persons;
  bool ocr_miss_visible_jersey = false;
  bool excluded_from_calibration = false;
  std::optional<std::string> ocr_number;
};

Json to_json(ReviewQueueItem item);

// The queue's statement for the given filters; an empty engine or source list filters nothing.
db::AssembledQuery review_queue_query(std::optional<int64_t> job_id, const std::string& engine,
                                      const std::vector<std::string>& sources);

Result<Json> cmd_processing_list_review_queue(CommandContext& ctx);

}  // namespace quillmar::commands
