#pragma once
// Stamping one job photo: its subjects, job and organization are filled into the template set
// in force for the job, and one ExifTool run writes every field, into the file itself or, for
// a raw file, into its XMP sidecar. Nothing is written to the database; callers record the
// outcome. The database is only held for the reads, never during the ExifTool run.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "db/pool.h"
#include "templates/template_set.h"

namespace quillmar::templates {

// One subject of the photo, as the stamping reads it.
struct StampSubject {
  int64_t id = 0;
  std::string external_id;
  std::string display_name;
  std::optional<std::string> grade_or_year, team_or_group, notes;
  std::optional<std::string> stamp_value, secondary_code;  // none when not assigned to the job
  std::optional<std::string> jersey_number, category_name;
};

// The value written for one target: one text, or one text per subject that rendered one.
struct StampedValue {
  bool multi = false;
  std::string value;                // single
  std::vector<std::string> values;  // multi
  bool operator==(const StampedValue&) const = default;
};
// {"kind":"single","value":…} or {"kind":"multi","values":[…]}
Json stamped_value_json(const StampedValue& value);

// One entry per written target; of two fields with one target the later one's value.
using StampResult = std::map<StampTarget, StampedValue>;
// {"<target name>": <stamped value>, …}
Json stamp_result_json(const StampResult& result);

// The ExifTool tag of a target: the file's own tag, or its XMP form inside a sidecar
// (ExifTool leaves EXIF and IPTC tags out of an XMP file without a word).
std::string_view stamp_tag(StampTarget target, bool sidecar);
bool is_multi_target(StampTarget target);

// Writes the photo's stamp values and answers them. Failures of the ExifTool step read
// "exiftool failed for <path>" with the cause beneath it.
Result<StampResult> stamp_photo_metadata(db::DbPool& pool, const std::filesystem::path& exiftool,
                                         int64_t photo_id);

}  // namespace quillmar::templates
