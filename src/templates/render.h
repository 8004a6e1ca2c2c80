#pragma once
// Filling one stamp template for one subject: braced token names are replaced by the
// subject's, job's and photo's values. Unknown names and empty values vanish; everything else
// is copied unchanged, spaces and separators included.

#include <optional>
#include <string>
#include <string_view>

namespace quillmar::templates {

// The values the seventeen tokens take for one subject of one photo; none reads as empty.
struct TokenValues {
  std::string person_id, person_name;
  std::optional<std::string> jersey_number, category, grade, team, notes;
  std::string job_id, job_name;
  std::optional<std::string> shoot_date;  // as stored
  std::string organization;
  std::optional<std::string> event_id, secondary_code;
  std::string file_path;
};

// The value of one token name; empty for a name that is not one of the seventeen.
std::string token_value(std::string_view name, const TokenValues& values);

std::string render_stamp_template(std::string_view template_text, const TokenValues& values);

// Month/day/year from a stored "year-month-day" date; a time part after "T" or a space is
// left out. Any other text is answered as stored.
std::string shoot_date_mdy(std::string_view stored);

// The last component of a path with "\" or "/" as separators; empty when there is none or it
// names a folder ("." or "..").
std::string_view file_name_of(std::string_view path);
// The name without its last extension; a leading dot alone is not an extension.
std::string_view file_name_without_extension(std::string_view name);

}  // namespace quillmar::templates
