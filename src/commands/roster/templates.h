#pragma once
// Roster templates: reusable layouts that the page copies onto new rosters. The backend stores
// and answers the layout fields unchanged; it never parses the three JSON texts.

#include <cstdint>
#include <optional>
#include <string>

#include "commands/command.h"
#include "core/json_decode.h"

namespace quillmar::commands {

// The input of `roster_templates_create`: every field but the two optional texts is required.
struct NewRosterTemplate {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> league;
  int64_t team_count = 0;
  int64_t column_count = 0;
  std::string columns_config_json;
  std::string shortcode_structure;
  std::string shortcode_codes_json;
  std::string coach_code;
  std::string staff_code;
  bool mlb_coach_position_based = false;
  bool mlb_coach_number_based = false;
  std::string default_teams_json;
};

// The input of `roster_templates_update`: the id, then the whole record it replaces.
struct UpdateRosterTemplate {
  int64_t id = 0;
  NewRosterTemplate fields;
};

Result<Json> cmd_roster_templates_list(CommandContext& ctx);
Result<Json> cmd_roster_templates_get(CommandContext& ctx);
Result<Json> cmd_roster_templates_create(CommandContext& ctx);
Result<Json> cmd_roster_templates_update(CommandContext& ctx);
Result<Json> cmd_roster_templates_delete(CommandContext& ctx);

}  // namespace quillmar::commands

namespace quillmar {
template <>
struct JsonDecoder<commands::NewRosterTemplate> {
  static Result<commands::NewRosterTemplate> decode(const Json& v);
};
}  // namespace quillmar

namespace quillmar {
template <>
struct JsonDecoder<commands::UpdateRosterTemplate> {
  static Result<commands::UpdateRosterTemplate> decode(const Json& v);
};
}  // namespace quillmar
