#pragma once
// The advisory check of a stamp template set: enabled fields with a blank template, and
// braced tokens that stamping does not know. Storing a set never runs it.

#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "templates/template_set.h"

namespace quillmar::templates {

struct ValidationIssue {
  StampTarget field_target;
  std::string kind;  // "empty_template_enabled" or "unknown_token"
  std::string detail;
};

struct ValidationResult {
  bool ok = true;
  std::vector<ValidationIssue> issues;
};

// Issues in field order, and within a field in template order. Never fails.
ValidationResult validate_template_set(const TemplateSet& set);

// {"ok": ..., "issues": [{"field_target", "kind", "detail"}, ...]}
Json validation_result_json(const ValidationResult& result);

}  // namespace quillmar::templates
