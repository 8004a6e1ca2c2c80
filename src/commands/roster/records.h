/*
 * Declares the plain value structs for creating and updating rosters, their rows, team settings
 * and code sets, along with the JsonDecoder specialization of each. A std::optional member is one
 * the sender may leave out, and an initial value can serve as the default for an absent key. Code
 * that decodes one of these types must include this header first, so that the specialization is
 * known before it is used.
 */
#pragma once
// The records the page sends to the roster and code-set commands. Each decodes from a JSON
// object (snake_case keys, unknown keys ignored) or from an array of its values in field order
// with exactly one element per field.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json_decode.h"

namespace quillmar::commands {

// cmd_rosters_update writes all of these members except id, which picks the row. It is a full
// replacement, not a patch.
struct UpdateRoster {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> league;
  // Decoded as a plain string and stored as such: the JSON inside it is not parsed on the way. The
  // other members ending in _json are handled alike.
  std::string teams_json;
  std::string source_kind;
  std::optional<std::string> source_file;
  bool auto_update = false;
  int64_t column_count = 0;
  std::string columns_config_json;
  std::string shortcode_structure;
  std::string shortcode_codes_json;
  std::string coach_code;
  std::string staff_code;
  bool mlb_coach_position_based = false;
  bool mlb_coach_number_based = false;
};

// Holds no id of its own and none of the owning roster, so the owner has to come from elsewhere.
struct NewRosterRow {
  std::string shortcode;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
  std::string full_name;
  std::optional<std::string> jersey;
  std::optional<std::string> position;
  std::optional<std::string> team;
  std::optional<std::string> conf;
  std::optional<std::string> league;
  std::string prefix;
  std::string suffix;
  std::optional<std::string> custom_json;
  int64_t sort_index = 0;
};

struct UpdateRosterRow {
  int64_t id = 0;
  std::string shortcode;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
  std::string full_name;
  std::optional<std::string> jersey;
  std::optional<std::string> position;
  std::optional<std::string> team;
  std::string prefix;
  std::string suffix;
  std::optional<std::string> custom_json;
  int64_t sort_index = 0;
};

struct NewRosterTeamSetting {
  std::string team_name;
  std::string prefix;
  std::string suffix;
  int64_t sort_index = 0;
};

struct NewCodeSet {
  std::string name;
  int64_t column_count = 0;
  std::optional<std::string> description;
  // This is the value a new set gets when the sender names no source; changing it changes what the
  // decoder yields.
  std::string source = "local";
  std::optional<std::string> source_file;
  int64_t sort_index = 0;
};

struct UpdateCodeSet {
  int64_t id = 0;
  std::string name;
  int64_t column_count = 0;
  std::optional<std::string> description;
  std::optional<std::string> source_file;
  int64_t sort_index = 0;
};

struct NewCodeSetRow {
  std::string code;
  std::optional<std::string> col_b;
  std::optional<std::string> col_c;
  std::optional<std::string> col_d;
  std::optional<std::string> col_e;
  std::optional<std::string> col_f;
  int64_t sort_index = 0;
};

}  // namespace quillmar::commands

namespace quillmar {

// Declares decode without a body, so a new record needs a line below and a definition in
// records.cpp. The argument is pasted after commands::, so it must be the bare struct name.
#define QUILLMAR_ROSTER_DECODER(T)                    \
  template <>                                         \
  struct JsonDecoder<commands::T> {                   \
    static Result<commands::T> decode(const Json& v); \
  };
QUILLMAR_ROSTER_DECODER(UpdateRoster)
QUILLMAR_ROSTER_DECODER(NewRosterRow)
QUILLMAR_ROSTER_DECODER(UpdateRosterRow)
QUILLMAR_ROSTER_DECODER(NewRosterTeamSetting)
QUILLMAR_ROSTER_DECODER(NewCodeSet)
QUILLMAR_ROSTER_DECODER(UpdateCodeSet)
QUILLMAR_ROSTER_DECODER(NewCodeSetRow)
#undef QUILLMAR_ROSTER_DECODER

}  // namespace quillmar
