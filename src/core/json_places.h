#pragma once
// Reading JSON text while recording where each value stands, so that checks made after
// parsing can still say where in the text a value lies.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/json.h"

namespace quillmar {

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

// `path` followed by one step (a member key or an element index), "~" and "/" escaped as a JSON
// Pointer writes them: json_pointer_step("/a", "b/c") is "/a/b~1c".
std::string json_pointer_step(const std::string& path, std::string_view step);

// parse_json, filling `places` as it goes.
Result<Json> parse_json(std::string_view text, JsonPlaces& places);

}  // namespace quillmar
