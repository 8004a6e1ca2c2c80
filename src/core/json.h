#pragma once
// JSON values keep their key order; answers are written compact. Text is read strictly:
// duplicate keys are refused and every error names its line and column.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace quillmar {

using Json = nlohmann::ordered_json;

// Parses one JSON document. Trailing white space is allowed, anything else after the value
// is "trailing characters". Messages read like "expected value at line 1 column 1".
Result<Json> parse_json(std::string_view text);

// Compact text of a value. Invalid UTF-8 inside strings is an error ("JSON error" texts).
Result<std::string> to_json_text(const Json& value);

// Debug-style quoting of a string, as used in decoder messages: "a\"b".
std::string quote_debug(std::string_view s);

}  // namespace quillmar
