/*
 * Holds the token table as constant data and hands it out in two forms: a view over the table
 * itself for C++ callers and a freshly built JSON array for the page. Both keep the table's order,
 * so moving a row changes the order in each.
 */
#include "templates/token_catalog.h"

#include <array>

namespace quillmar::templates {

namespace {

// Values are positional: name, label, category, example. The size is fixed at 17: an eighteenth
// row will not compile until it is raised, while a removed row would leave a blank token at the
// end. A name and its label may differ, as with `grade`, shown as "Class".
constexpr std::array<TokenInfo, 17> kCatalog = {{
    {"person_id", "Person ID", "subject", "LU-12345"},
    {"person_name", "Person Name", "subject", "Robin Hale"},
    {"jersey_number", "Jersey Number", "subject", "9"},
    {"category", "Category", "subject", "Beach Volleyball"},
    {"grade", "Class", "subject", "Senior"},
    {"team", "Team", "subject", "Lindenhall Hawks"},
    {"notes", "Subject Notes", "subject", "(free text)"},
    {"job_id", "Job ID", "job", "LU-FALL26"},
    {"job_name", "Job Name", "job", "Lindenhall Fall Soccer 2026"},
    {"shoot_date", "Shoot Date", "job", "09/14/2026"},
    {"shoot_date_iso", "Shoot Date (ISO)", "job", "2026-09-14"},
    {"organization", "Organization", "job", "Lindenhall University"},
    {"event_id", "Person-Event ID", "assignment", "LU-26-12345"},
    {"secondary_code", "Secondary Code", "assignment", "QKMR4821"},
    {"filename", "Filename", "photo", "IMG_4823.JPG"},
    {"filename_no_ext", "Filename (no ext)", "photo", "IMG_4823"},
    {"capture_date", "Capture Date", "photo", "09/14/2026"},
}};

}  // namespace

std::span<const TokenInfo> token_catalog() {
  // The view points at static storage, so callers may keep it.
  return kCatalog;
}

Json token_catalog_json() {
  Json out = Json::array();
  for (const auto& t : kCatalog) {
    Json item = Json::object();
    item["name"] = t.name;
    item["label"] = t.label;
    item["category"] = t.category;
    item["example"] = t.example;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace quillmar::templates
