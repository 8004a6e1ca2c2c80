// subjects_import_csv_preview: reads a subject CSV file and says what an import would do.
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include "commands/subjects/csv/commands.h"
#include "commands/subjects/csv/file_format.h"
#include "commands/subjects/subjects.h"
#include "core/json_optional.h"
#include "db/pool.h"

namespace quillmar::commands {

namespace {

constexpr std::string_view kPersonIdHolder =
    "SELECT id FROM subjects WHERE organization_id = ?1 AND COALESCE(category_id, 0) = ?2 AND "
    "COALESCE(subcategory_id, 0) = ?3 AND external_id = ?4 AND id != ?5 LIMIT 1";

struct Candidate {
  int64_t record_id;
  uint64_t csv_row;
  std::vector<CsvFieldChange> changes;
  CsvSubjectValues current;
  CsvSubjectValues proposed;
  const Subject* subject;
};

Json values_json(const CsvSubjectValues& v) {
  Json j = Json::object();
  j["person_id"] = v.person_id;
  j["display_name"] = v.display_name;
  j["grade_or_year"] = v.grade_or_year;
  j["team_or_group"] = v.team_or_group;
  j["jersey_number"] = v.jersey_number;
  j["is_staff"] = v.is_staff;
  return j;
}

Json candidate_json(const Candidate& c) {
  Json changes = Json::array();
  for (const auto& ch : c.changes)
    changes.push_back({{"field", ch.field}, {"from", ch.from}, {"to", ch.to}});
  Json j = Json::object();
  j["record_id"] = c.record_id;
  j["csv_row"] = c.csv_row;
  j["changes"] = std::move(changes);
  j["current"] = values_json(c.current);
  j["proposed"] = values_json(c.proposed);
  return j;
}

Json error_json(const CsvImportError& e) {
  Json j = Json::object();
  j["csv_row"] = e.csv_row;
  j["record_id"] = json_or_null(e.record_id);
  j["kind"] = e.kind;
  j["message"] = e.message;
  return j;
}

CsvImportError row_error(const CsvImportRow& row, std::string kind, std::string message) {
  return {row.record_id, std::move(kind), std::move(message), row.csv_row};
}

}  // namespace

Result<Json> cmd_subjects_import_csv_preview(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto path = QTRY(ctx.arg<PagePath>("path")).str();
  auto file = QTRY(read_subject_csv(path));

  std::unordered_map<int64_t, Subject> found;
  {
    auto w = pool->writer();
    for (const auto& row : file.rows) {
      if (!row.record_id || found.count(*row.record_id)) continue;
      if (auto s = QTRY(get_subject(*w, *row.record_id)))
        found.emplace(*row.record_id, std::move(*s));
    }
  }

  std::vector<CsvImportError> walk_errors;
  std::vector<Candidate> candidates;
  std::set<int64_t> seen;
  int64_t unchanged = 0;
  for (const auto& row : file.rows) {
    if (!row.record_id) {
      walk_errors.push_back(
          row_error(row, "missing_record_id",
                    "Row has no Record ID \u2014 add new people in the app, not via CSV."));
      continue;
    }
    const int64_t id = *row.record_id;
    if (!seen.insert(id).second) {
      walk_errors.push_back(
          row_error(row, "duplicate_record_id",
                    fmt::format("Record ID {} appears in more than one row.", id)));
      continue;
    }
    auto it = found.find(id);
    if (it == found.end()) {
      walk_errors.push_back(row_error(
          row, "record_not_found",
          fmt::format("Record ID {} is not in the database. Did you add this row by hand?", id)));
      continue;
    }
    if (row.person_id.empty()) {
      walk_errors.push_back(row_error(row, "missing_required", "person_id can't be blank."));
      continue;
    }
    if (row.display_name.empty()) {
      walk_errors.push_back(row_error(row, "missing_required", "display_name can't be blank."));
      continue;
    }
    Candidate c{id, row.csv_row, {}, values_of(it->second), values_of(row), &it->second};
    c.changes = compare_values(c.current, c.proposed);
    if (c.changes.empty())
      ++unchanged;
    else
      candidates.push_back(std::move(c));
  }

  // A new Person ID must stay unique within its organization, category and subcategory: among
  // the file's rows first, then against the stored subjects.
  std::vector<CsvImportError> person_errors;
  std::set<int64_t> refused;
  if (!found.empty() && !candidates.empty()) {
    using Key = std::tuple<int64_t, int64_t, int64_t, std::string>;
    std::map<Key, const Candidate*> claimed;
    for (const auto& c : candidates) {
      const Subject& s = *c.subject;
      if (c.proposed.person_id == s.external_id) continue;
      Key key{s.organization_id, s.category_id.value_or(0), s.subcategory_id.value_or(0),
              c.proposed.person_id};
      auto [slot, fresh] = claimed.emplace(key, &c);
      if (!fresh) {
        person_errors.push_back(
            {c.record_id, "duplicate_person_id_in_csv",
             fmt::format("person_id \"{}\" is set on two CSV rows in the same category (also row "
                         "{}, Record ID {}). Two people can't share a Person ID inside one "
                         "category.",
                         c.proposed.person_id, slot->second->csv_row, slot->second->record_id),
             c.csv_row});
        refused.insert(c.record_id);
        continue;
      }
      std::optional<int64_t> holder;
      {
        auto w = pool->writer();
        holder = QTRY(w->query_optional(
            kPersonIdHolder, [](db::Statement& st) { return st.int64(0); }, std::get<0>(key),
            std::get<1>(key), std::get<2>(key), std::get<3>(key), c.record_id));
      }
      if (holder) {
        person_errors.push_back(
            {c.record_id, "duplicate_person_id_in_db",
             fmt::format("person_id \"{}\" is already used by Record ID {} in the same category. "
                         "Two people can't share a Person ID inside one category.",
                         c.proposed.person_id, *holder),
             c.csv_row});
        refused.insert(c.record_id);
      }
    }
  }

  Json valid_rows = Json::array();
  for (const auto& c : candidates)
    if (!refused.count(c.record_id)) valid_rows.push_back(candidate_json(c));

  Json errors = Json::array();
  int64_t with_record_id = 0;
  int64_t errors_without_id = 0;
  for (const auto& row : file.rows)
    if (row.record_id) ++with_record_id;
  for (const auto* list : {&file.errors, &walk_errors, &person_errors}) {
    for (const auto& e : *list) {
      if (!e.record_id) ++errors_without_id;
      errors.push_back(error_json(e));
    }
  }

  Json summary = Json::object();
  summary["total_rows"] = with_record_id + errors_without_id;
  summary["changes"] = valid_rows.size();
  summary["unchanged"] = unchanged;
  summary["errors"] = errors.size();
  Json out = Json::object();
  out["valid_rows"] = std::move(valid_rows);
  out["errors"] = std::move(errors);
  out["summary"] = std::move(summary);
  return out;
}

}  // namespace quillmar::commands
