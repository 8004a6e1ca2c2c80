#pragma once
// The tokens a stamp template may use, as the page lists them: name, label, category and an
// example value. Static data; the validator keeps its own list of the same names.

#include <span>
#include <string_view>

#include "core/json.h"

namespace quillmar::templates {

struct TokenInfo {
  std::string_view name;
  std::string_view label;
  std::string_view category;  // "subject", "job", "assignment" or "photo"
  std::string_view example;
};

std::span<const TokenInfo> token_catalog();

// The catalogue as the page receives it: an array of {name, label, category, example}.
Json token_catalog_json();

}  // namespace quillmar::templates
