#include "templates/template_set.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "core/text.h"

namespace quillmar::templates {

namespace {

constexpr std::array<std::string_view, 4> kTargetNames = {"UserComment", "Keywords",
                                                          "Caption-Abstract", "PersonInImage"};

// Reads the set's records from a parsed value. The keys of an object are taken in the order
// the text has them, so the first problem reported is the first one in the text.
class SetReader {
 public:
  explicit SetReader(const JsonPlaces* places) : places_(places) {}

  Result<TemplateSet> set(const Json& v, const std::string& path) {
    TemplateSet out;
    QTRY_VOID(record(v, path, "struct TemplateSet", {"version", "joiner", "fields"},
                     [&](size_t i, const Json& value, const std::string& at) -> Status {
                       if (i == 0) out.version = QTRY(u32(value, at));
                       if (i == 1) out.joiner = QTRY(string(value, at));
                       if (i == 2) out.fields = QTRY(fields(value, at));
                       return {};
                     }));
    return out;
  }

 private:
  const JsonPlaces* places_;

  static std::string member_path(const std::string& path, const std::string& key) {
    return json_pointer_step(path, key);
  }

  // The message with the place of the value at `path`: where a container starts, where a
  // scalar ends, or where a container ends when `at_end` (missing members, short arrays).
  tl::unexpected<Error> placed(const Error& e, const Json& v, const std::string& path,
                               bool at_end = false) const {
    if (!places_) return fail(e);
    auto it = places_->find(path);
    if (it == places_->end()) return fail(e);
    bool container = v.is_object() || v.is_array();
    const JsonPlace& p = container && !at_end ? it->second.begin : it->second.end;
    return fail(fmt::format("{} at {}", e.outermost(), p.text()));
  }

  tl::unexpected<Error> type_error(const Json& v, const std::string& path,
                                   std::string_view expected) const {
    return placed(invalid_type(v, expected).value(), v, path);
  }

  template <class T>
  Result<T> scalar(const Json& v, const std::string& path) const {
    auto r = decode_json<T>(v);
    if (!r) return placed(r.error(), v, path);
    return std::move(*r);
  }
  Result<uint32_t> u32(const Json& v, const std::string& path) const {
    return scalar<uint32_t>(v, path);
  }
  Result<std::string> string(const Json& v, const std::string& path) const {
    return scalar<std::string>(v, path);
  }
  Result<bool> boolean(const Json& v, const std::string& path) const {
    return scalar<bool>(v, path);
  }

  Status array_length(const Json& v, const std::string& path, std::string_view name) const {
    if (v.size() < 3)
      return placed(
          Error(fmt::format("invalid length {}, expected {} with 3 elements", v.size(), name)), v,
          path, true);
    if (v.size() > 3)
      return placed(
          Error(fmt::format("invalid length {}, expected fewer elements in array", v.size())), v,
          path, true);
    return {};
  }

  Status missing(const std::array<bool, 3>& seen, std::array<std::string_view, 3> keys,
                 const Json& v, const std::string& path) const {
    for (size_t i = 0; i < keys.size(); ++i)
      if (!seen[i]) return placed(Error(fmt::format("missing field `{}`", keys[i])), v, path, true);
    return {};
  }

  Result<std::vector<FieldTemplate>> fields(const Json& v, const std::string& path) {
    if (!v.is_array()) return type_error(v, path, "a sequence");
    std::vector<FieldTemplate> out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i)
      out.push_back(QTRY(field(v[i], fmt::format("{}/{}", path, i))));
    return out;
  }

  Result<FieldTemplate> field(const Json& v, const std::string& path) {
    FieldTemplate out;
    QTRY_VOID(record(v, path, "struct FieldTemplate", {"target", "template", "enabled"},
                     [&](size_t i, const Json& value, const std::string& at) -> Status {
                       if (i == 0) out.target = QTRY(target(value, at));
                       if (i == 1) out.template_text = QTRY(string(value, at));
                       if (i == 2) out.enabled = QTRY(boolean(value, at));
                       return {};
                     }));
    return out;
  }

  // A record of three members: an array of the values in member order, or an object whose
  // keys are read in the order of the text (other keys ignored), each member exactly once.
  template <class ReadMember>
  Status record(const Json& v, const std::string& path, std::string_view name,
                std::array<std::string_view, 3> keys, ReadMember&& read) const {
    if (v.is_array()) {
      for (size_t i = 0; i < std::min<size_t>(v.size(), 3); ++i)
        QTRY_VOID(read(i, v[i], fmt::format("{}/{}", path, i)));
      return array_length(v, path, name);
    }
    if (!v.is_object()) return type_error(v, path, name);
    std::array<bool, 3> seen{};
    for (auto it = v.begin(); it != v.end(); ++it) {
      auto key = std::find(keys.begin(), keys.end(), it.key());
      if (key == keys.end()) continue;
      size_t i = static_cast<size_t>(key - keys.begin());
      QTRY_VOID(read(i, it.value(), member_path(path, it.key())));
      seen[i] = true;
    }
    return missing(seen, keys, v, path);
  }

  // A target is its name as a string, or an object whose single key is the name with null.
  Result<StampTarget> target(const Json& v, const std::string& path) const {
    static const std::vector<std::string_view> names(kTargetNames.begin(), kTargetNames.end());
    const std::string* name = nullptr;
    if (v.is_string()) {
      name = &v.get_ref<const std::string&>();
    } else if (v.is_object() && v.size() == 1) {
      name = &v.begin().key();
    } else {
      return type_error(v, path, "string or map");
    }
    for (size_t i = 0; i < kTargetNames.size(); ++i) {
      if (*name != kTargetNames[i]) continue;
      if (v.is_object()) {
        const Json& unit = v.begin().value();
        if (!unit.is_null())
          return placed(invalid_type(unit, "unit variant").value(), unit, member_path(path, *name));
      }
      return static_cast<StampTarget>(i);
    }
    return placed(unknown_variant(*name, names).value(), v, path);
  }
};

// "invalid unicode code point at line L column C" for the first bad byte, which the
// validator's text names last ("... from index N").
std::string invalid_utf8_text(std::string_view text, const std::string& validator_text) {
  size_t index = 0;
  const auto digits = validator_text.substr(validator_text.find_last_of(' ') + 1);
  std::from_chars(digits.data(), digits.data() + digits.size(), index);
  index = std::min(index, text.size());
  const std::string_view before = text.substr(0, index);
  const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  const size_t line_start = before.find_last_of('\n');
  const size_t column = index - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
  return fmt::format("invalid unicode code point at line {} column {}", line, column);
}

}  // namespace

std::string_view stamp_target_name(StampTarget target) {
  return kTargetNames[static_cast<size_t>(target)];
}

std::string_view template_source_name(TemplateSource source) {
  switch (source) {
    case TemplateSource::Job:
      return "job";
    case TemplateSource::Organization:
      return "organization";
    case TemplateSource::AppDefault:
      break;
  }
  return "app_default";
}

TemplateSet builtin_template_set() {
  return TemplateSet{
      1,
      "; ",
      {
          {StampTarget::UserComment, "{event_id}", true},
          {StampTarget::Keywords, "{person_name}, {team}, {organization}", true},
          {StampTarget::CaptionAbstract, "{person_name} - {team} - {shoot_date}", false},
          {StampTarget::PersonInImage, "{person_name}", true},
      },
  };
}

Result<TemplateSet> parse_template_set(std::string_view text) {
  // Read leniently, bad bytes would become U+FFFD, and the set written back would differ.
  if (auto bad = utf8_error(text)) return fail(invalid_utf8_text(text, *bad));
  JsonPlaces places;
  Json value = QTRY(parse_json(text, places));
  return decode_template_set(value, &places);
}

Result<TemplateSet> decode_template_set(const Json& value, const JsonPlaces* places) {
  return SetReader(places).set(value, "");
}

Json template_set_json(const TemplateSet& set) {
  Json fields = Json::array();
  for (const auto& f : set.fields) {
    Json field = Json::object();
    field["target"] = stamp_target_name(f.target);
    field["template"] = f.template_text;
    field["enabled"] = f.enabled;
    fields.push_back(std::move(field));
  }
  Json out = Json::object();
  out["version"] = set.version;
  out["joiner"] = set.joiner;
  out["fields"] = std::move(fields);
  return out;
}

std::string write_template_set(const TemplateSet& set) {
  // Texts come from the strict reader and are valid UTF-8; replacing keeps this total anyway.
  return template_set_json(set).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace quillmar::templates
