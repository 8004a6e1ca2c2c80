#pragma once
// JSON values keep their key order; answers are written compact. Text is read strictly:
// duplicate keys are refused and every error names its line and column.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace quillmar {

using Json = nlohmann::ordered_json;

// Parses one JSON document. Trailing white space is allowed, anything else after the value
// is "trailing characters". Messages read like "expected value at line 1 column 1".
Result<Json> parse_json(std::string_view text);

// A character's place in the text, counted from 1 as the parser's messages count.
struct JsonPlace {
  size_t line = 1;
  size_t column = 0;
  std::string text() const;  // "line 2 column 7"
};
// Where one value's first and last characters stand.
struct JsonSpan {
  JsonPlace begin;
  JsonPlace end;
};
// Each value's span, keyed by its JSON Pointer: "" for the whole document, "/fields/0/target".
using JsonPlaces = std::unordered_map<std::string, JsonSpan>;

// The same reading, also recording where every value stands, so that checks made after
// parsing can still say where a value lies.
Result<Json> parse_json(std::string_view text, JsonPlaces& places);

// Compact text of a value. Invalid UTF-8 inside strings is an error ("JSON error" texts).
Result<std::string> to_json_text(const Json& value);

// Debug-style quoting of a string, as used in decoder messages: "a\"b".
std::string quote_debug(std::string_view s);

}  // namespace quillmar
