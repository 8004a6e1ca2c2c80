#pragma once
// Stamp template sets: which metadata fields a stamping writes and how each field's text is
// made. A set is stored as compact JSON text at three levels (job, organization, application
// default); this module reads and writes that text. Reading is strict and every explanation
// names the problem and where it lies ("missing field `joiner` at line 1 column 38").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/json_places.h"
#include "core/json_decode.h"

namespace quillmar::templates {

enum class StampTarget { UserComment, Keywords, CaptionAbstract, PersonInImage };

// "UserComment", "Keywords", "Caption-Abstract", "PersonInImage".
std::string_view stamp_target_name(StampTarget target);

struct FieldTemplate {
  StampTarget target = StampTarget::UserComment;
  std::string template_text;  // written and read under the key "template"
  bool enabled = false;
  bool operator==(const FieldTemplate&) const = default;
};

struct TemplateSet {
  uint32_t version = 0;
  std::string joiner;
  std::vector<FieldTemplate> fields;
  bool operator==(const TemplateSet&) const = default;
};

enum class TemplateSource { Job, Organization, AppDefault };

// "job", "organization", "app_default".
std::string_view template_source_name(TemplateSource source);

// The set that stands in while the settings row of the application default is missing; it
// writes as the text the first migration seeds.
TemplateSet builtin_template_set();

// Reads one set from JSON text: an object (keys in any order, each exactly once, others
// ignored) or an array of the three values; fields the same way.
Result<TemplateSet> parse_template_set(std::string_view text);

// The same rules over an already parsed value. With `places` (from parse_json) the
// explanations carry the place of the offending value; without, they name the problem only.
Result<TemplateSet> decode_template_set(const Json& value, const JsonPlaces* places = nullptr);

// One line of compact JSON, keys in the fixed order version, joiner, fields and per field
// target, template, enabled.
std::string write_template_set(const TemplateSet& set);
Json template_set_json(const TemplateSet& set);

}  // namespace quillmar::templates

namespace quillmar {

// Lets commands read a `payload` argument as a set.
template <>
struct JsonDecoder<templates::TemplateSet> {
  static Result<templates::TemplateSet> decode(const Json& v) {
    return templates::decode_template_set(v);
  }
};

}  // namespace quillmar
