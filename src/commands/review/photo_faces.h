#pragma once
// Two review lookups: the faces found on one job photo, and every job photo one subject is
// tagged in, newest shoot first.

#include <cstdint>
#include <optional>
#include <string>

#include "commands/command.h"

namespace quillmar::commands {

// A stored detection without its embedding.
struct FaceDetection {
  int64_t id = 0;
  int64_t photo_id = 0;
  double bbox_x = 0, bbox_y = 0, bbox_w = 0, bbox_h = 0;
  std::optional<double> quality;
  std::optional<int64_t> matched_subject_id;
  std::optional<double> match_confidence;
  std::string match_source;
  std::string created_at;
};

inline constexpr std::string_view kFaceDetectionColumns =
    "id, photo_id, bbox_x, bbox_y, bbox_w, bbox_h, quality, matched_subject_id, "
    "match_confidence, match_source, created_at";

struct SubjectArchiveEntry {
  int64_t photo_id = 0;
  int64_t job_id = 0;
  std::string file_path;
  std::string status;
  std::optional<std::string> processed_at;
  std::string job_name;
  std::string job_external_id;
};

Json to_json(const FaceDetection& d);
Json to_json(const SubjectArchiveEntry& e);

Result<Json> cmd_processing_list_face_detections(CommandContext& ctx);
Result<Json> cmd_processing_archive_for_subject(CommandContext& ctx);

}  // namespace quillmar::commands
