#pragma once
// Compact JSON text written in one pass, byte for byte what the JSON library's dump writes,
// for the large answers (tens of megabytes) of list commands.

#include <string>
#include <string_view>

#include "core/json.h"

namespace quillmar {

// Appends the compact text of `value` to `out`. False, with `out` in an unspecified state,
// when a string holds invalid UTF-8 or the value holds a kind the answers never carry (binary,
// discarded): the library's dump then gives the exact error text.
bool write_json_compact(const Json& value, std::string& out);

// Appends `s` as a JSON string, quoted and escaped as the library's dump does. False, with
// `out` in an unspecified state, when `s` is not valid UTF-8.
bool write_json_string(std::string_view s, std::string& out);

}  // namespace quillmar
