#pragma once
// Creating and reading rosters. A roster built without a template gets the same layout
// defaults a template starts with.

#include <cstdint>
#include <optional>
#include <string>

#include "commands/command.h"
#include "core/json_decode.h"

namespace quillmar::commands {

struct NewRoster {
  std::string name;
  std::optional<int64_t> template_id;
  std::optional<std::string> league;
  std::string teams_json;
  std::string source_kind;
  std::optional<std::string> source_file;
  bool auto_update = false;
  int64_t column_count = 2;
  std::string columns_config_json = "{}";
  std::string shortcode_structure = "prefix";
  std::string shortcode_codes_json = R"(["h","a","",""])";
  std::string coach_code = "hc";
  std::string staff_code = "ac";
  bool mlb_coach_position_based = true;
  bool mlb_coach_number_based = false;
};

Result<Json> cmd_rosters_create(CommandContext& ctx);
Result<Json> cmd_rosters_get(CommandContext& ctx);
Result<Json> cmd_rosters_list(CommandContext& ctx);

}  // namespace quillmar::commands

namespace quillmar {
template <>
struct JsonDecoder<commands::NewRoster> {
  static Result<commands::NewRoster> decode(const Json& v);
};
}  // namespace quillmar
