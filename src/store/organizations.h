#pragma once
// Organizations: the photographer's clients. Every subject, category and job belongs to one
// and is deleted with it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/json_decode.h"
#include "db/sqlite.h"

namespace quillmar::store {

struct Organization {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> org_type;
  std::optional<std::string> notes;
  // The stored stamp-template set as JSON text, answered as one string.
  std::optional<std::string> stamp_templates;
  std::string created_at;
  std::string updated_at;
};

struct NewOrganization {
  std::string name;
  std::optional<std::string> org_type;
  std::optional<std::string> notes;
};

struct UpdateOrganization {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> org_type;
  std::optional<std::string> notes;
  std::optional<std::string> stamp_templates;
};

Json to_json(const Organization& org);

// Reads on a connection the caller already holds.
Result<std::vector<Organization>> list_organizations(db::Connection& conn);
Result<std::optional<Organization>> get_organization(db::Connection& conn, int64_t id);

}  // namespace quillmar::store

namespace quillmar {

template <>
struct JsonDecoder<store::NewOrganization> {
  static Result<store::NewOrganization> decode(const Json& v);
};

template <>
struct JsonDecoder<store::UpdateOrganization> {
  static Result<store::UpdateOrganization> decode(const Json& v);
};

}  // namespace quillmar
