// subjects_import_csv_apply: writes the previewed subject rows of a CSV file.
#include <set>

#include "commands/subjects/csv/commands.h"
#include "commands/subjects/csv/file_format.h"
#include "commands/subjects/subjects.h"
#include "db/pool.h"
#include "db/transaction.h"

namespace quillmar::commands {

namespace {

constexpr std::string_view kUpdate =
    "UPDATE subjects SET external_id = ?1, display_name = ?2, grade_or_year = ?3, "
    "team_or_group = ?4, jersey_number = ?5, is_staff = ?6, updated_at = CURRENT_TIMESTAMP "
    "WHERE id = ?7";

std::optional<std::string_view> none_if_blank(std::string_view v) {
  if (v.empty()) return std::nullopt;
  return v;
}

}  // namespace

// The walk re-checks what the preview refuses (a missing or repeated Record ID, a blank
// person_id or display_name) and runs inside the transaction of the updates, under one hold of
// the writer, so nothing can change between the checks and the writes.
Result<Json> cmd_subjects_import_csv_apply(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  auto path = QTRY(ctx.arg<PagePath>("path")).str();
  auto file = QTRY(read_subject_csv(path));
  if (!file.errors.empty())
    return fail(fmt::format("CSV has {} validation error(s); fix and re-preview before applying.",
                            file.errors.size()));

  auto w = pool->writer();
  auto tx = QTRY(db::Transaction::begin(*w));
  std::vector<size_t> queue;
  std::set<int64_t> seen;
  for (size_t i = 0; i < file.rows.size(); ++i) {
    const CsvImportRow row = file.rows[i];
    if (!row.record_id)
      return fail(fmt::format(
          "row {} has no Record ID \u2014 preview must have skipped this; refusing to apply",
          row.csv_row));
    const int64_t id = *row.record_id;
    if (!seen.insert(id).second)
      return fail(fmt::format(
          "record_id {} appears on more than one row (row {}); fix and re-preview before applying.",
          id, row.csv_row));
    auto subject = QTRY(get_subject(*w, id));
    if (!subject) return fail(fmt::format("record_id {} no longer exists in the database", id));
    if (row.person_id.empty() || row.display_name.empty())
      return fail(fmt::format("row {} has a blank {}; fix and re-preview before applying.",
                              row.csv_row, row.person_id.empty() ? "person_id" : "display_name"));
    if (!compare_values(values_of(*subject), values_of(row)).empty()) queue.push_back(i);
  }

  for (size_t i : queue) {
    const CsvImportRow row = file.rows[i];
    int changed =
        QTRY(w->exec_params(kUpdate, row.person_id, row.display_name,
                            none_if_blank(row.grade_or_year), none_if_blank(row.team_or_group),
                            none_if_blank(row.jersey_number), row.is_staff, *row.record_id));
    if (changed == 0)
      return fail(fmt::format(
          "CSV update matched no rows for subject id {} (deleted while editing?)", *row.record_id));
  }
  QTRY_VOID(tx.commit());
  Json out = Json::object();
  out["updated_count"] = queue.size();
  return out;
}

}  // namespace quillmar::commands
