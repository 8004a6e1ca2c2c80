#include "templates/validator.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/text.h"

namespace quillmar::templates {

namespace {

// The names stamping fills. Kept apart from the page's token catalogue on purpose: a token
// shown to the page must also be added here, and the other way round.
constexpr std::array<std::string_view, 17> kKnownTokens = {
    "person_id",    "person_name",    "jersey_number",  "category",
    "grade",        "team",           "notes",          "job_id",
    "job_name",     "shoot_date",     "shoot_date_iso", "organization",
    "event_id",     "secondary_code", "filename",       "filename_no_ext",
    "capture_date",
};

bool is_token_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ':';
}

// Braced token names in template order. The scan resumes after each closing brace, whether
// or not the text between was a token; an opening brace with no closing one ends it.
std::vector<std::string_view> scan_tokens(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (true) {
    size_t open = text.find('{', pos);
    if (open == std::string_view::npos) break;
    size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) break;
    std::string_view inner = text.substr(open + 1, close - open - 1);
    if (!inner.empty() && std::all_of(inner.begin(), inner.end(), is_token_byte))
      out.push_back(inner);
    pos = close + 1;
  }
  return out;
}

}  // namespace

ValidationResult validate_template_set(const TemplateSet& set) {
  ValidationResult result;
  for (const auto& field : set.fields) {
    if (!field.enabled) continue;
    if (trim_white_space(field.template_text).empty()) {
      result.issues.push_back(
          {field.target, "empty_template_enabled", "Field is enabled but the template is blank."});
      continue;
    }
    for (std::string_view token : scan_tokens(field.template_text)) {
      if (token.find(':') != std::string_view::npos) {
        result.issues.push_back({field.target, "unknown_token",
                                 fmt::format("`{{{}}}` (custom tokens land in Phase 2)", token)});
      } else if (std::find(kKnownTokens.begin(), kKnownTokens.end(), token) == kKnownTokens.end()) {
        result.issues.push_back({field.target, "unknown_token",
                                 fmt::format("`{{{}}}` is not a recognized token", token)});
      }
    }
  }
  result.ok = result.issues.empty();
  return result;
}

Json validation_result_json(const ValidationResult& result) {
  Json issues = Json::array();
  for (const auto& issue : result.issues) {
    Json item = Json::object();
    item["field_target"] = stamp_target_name(issue.field_target);
    item["kind"] = issue.kind;
    item["detail"] = issue.detail;
    issues.push_back(std::move(item));
  }
  Json out = Json::object();
  out["ok"] = result.ok;
  out["issues"] = std::move(issues);
  return out;
}

}  // namespace quillmar::templates
