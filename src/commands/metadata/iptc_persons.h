#pragma once
// Person names embedded in a job's photos (XMP-iptcExt PersonInImage), read through ExifTool,
// resolved to the job's subjects and kept in `photo_iptc_persons`.

#include <cstdint>
#include <optional>
#include <string>

#include "commands/command.h"
#include "db/pool.h"

namespace quillmar::commands {

struct IptcIngestResult {
  int64_t job_id = 0;
  int64_t photos_scanned = 0;
  int64_t names_extracted = 0;
  int64_t names_resolved = 0;
  int64_t names_unresolved = 0;
};

// The first name of one ExifTool value: a string's part before its first "," (trimmed, maybe
// empty; none for a blank string), or an array's first non-blank string element, trimmed.
std::optional<std::string> exiftool_first_text(const Json& value);

// Reads the names of every photo of the job that has none recorded yet and stores them,
// resolved to the job's assigned subjects first, then the organization's.
Result<IptcIngestResult> ingest_iptc_persons(const AppHandle& app, db::DbPool& pool,
                                             int64_t job_id);

Result<Json> cmd_processing_ingest_iptc_persons(CommandContext& ctx);
Result<Json> cmd_processing_photo_iptc_persons(CommandContext& ctx);
Result<Json> cmd_processing_read_person_in_image(CommandContext& ctx);

}  // namespace quillmar::commands
