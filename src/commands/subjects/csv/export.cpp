// subjects_export_csv: writes an organization's subjects as a CSV file.
#include <algorithm>

#include "commands/page_path.h"
#include "commands/subjects/csv/commands.h"
#include "commands/subjects/csv/file_format.h"
#include "core/blocking_task.h"
#include "core/csv.h"
#include "core/text.h"
#include "db/pool.h"
#include "db/row_reader.h"
#include "platform/file_io.h"

namespace quillmar::commands {

namespace {

// The seven exported values of one subject. The export selects only these, in the order of
// the subject lists, rather than whole subjects: for a large organization the reading of the
// unused columns was most of the command's time.
struct ExportRow {
  int64_t id = 0;
  std::string person_id;
  std::string display_name;
  std::optional<std::string> grade_or_year;
  std::optional<std::string> team_or_group;
  std::optional<std::string> jersey_number;
  bool is_staff = false;
};

Result<std::vector<ExportRow>> select_rows(db::Connection& conn, const CsvExportFilter& f) {
  std::string_view column = f.subcategory_id ? "subcategory_id"
                            : f.category_id  ? "category_id"
                                             : "organization_id";
  int64_t id = f.subcategory_id ? *f.subcategory_id
               : f.category_id  ? *f.category_id
                                : f.organization_id;
  auto st = QTRY(conn.cached(fmt::format(
      "SELECT id, external_id, display_name, grade_or_year, team_or_group, jersey_number, "
      "is_staff FROM subjects WHERE {} = ?1 ORDER BY display_name COLLATE NOCASE",
      column)));
  st->bind(1, id);
  return db::collect_rows(*st, [](const db::Statement& row) -> Result<ExportRow> {
    db::RowReader r(row);
    ExportRow e{r.integer(0),  r.text(1),     r.text(2), r.opt_text(3),
                r.opt_text(4), r.opt_text(5), r.flag(6)};
    return r.finish(std::move(e));
  });
}

std::string export_text(const std::vector<ExportRow>& rows) {
  std::string text = csv_record({commands::kHeader.begin(), commands::kHeader.end()});
  auto guarded = [](const std::optional<std::string>& v) { return v ? guard_csv_cell(*v) : ""; };
  for (const auto& s : rows) {
    text += csv_record({std::to_string(s.id), guard_csv_cell(s.person_id),
                        guard_csv_cell(s.display_name), guarded(s.grade_or_year),
                        guarded(s.team_or_group), guarded(s.jersey_number),
                        s.is_staff ? "true" : "false"});
  }
  return text;
}

// Lines of the text less the header; a line feed inside a value counts as a line.
int64_t row_count_of(const std::string& text) {
  int64_t lines = std::count(text.begin(), text.end(), '\n');
  if (!text.empty() && text.back() != '\n') ++lines;
  return std::max<int64_t>(0, lines - 1);
}

}  // namespace

}  // namespace quillmar::commands

namespace quillmar {
Result<commands::CsvExportFilter> JsonDecoder<commands::CsvExportFilter>::decode(const Json& v) {
  // The array form needs the first three fields; the flag may be left out.
  if (v.is_array() && v.size() < 3)
    return fail(fmt::format("invalid length {}, expected struct CsvExportFilter with 4 elements",
                            v.size()));
  RecordReader r(v, "struct CsvExportFilter", 4);
  commands::CsvExportFilter f;
  QTRY_VOID(r.required("organizationId", f.organization_id));
  QTRY_VOID(r.optional("categoryId", f.category_id));
  QTRY_VOID(r.optional("subcategoryId", f.subcategory_id));
  QTRY_VOID(r.defaulted("includeUncategorized", f.include_uncategorized));
  QTRY_VOID(r.finish());
  return f;
}
}  // namespace quillmar

namespace quillmar::commands {

Result<Json> cmd_subjects_export_csv(CommandContext& ctx) {
  auto pool = QTRY(ctx.state<db::DbPool>("pool"));
  const bool blank = QTRY(
      blank_path_arg(ctx, "path", [](std::string_view p) { return trim_white_space(p).empty(); }));
  auto filter = QTRY(ctx.arg<CsvExportFilter>("filter"));
  if (blank) return fail("export path is empty");
  auto path = QTRY(ctx.arg<AbsolutePagePath>("path")).str();

  std::vector<ExportRow> rows;
  {
    auto w = pool->writer();
    rows = QTRY(select_rows(*w, filter));
  }
  std::string text = QTRY(run_blocking(ctx.app(), "export task panicked: ",
                                       [&]() -> Result<std::string> { return export_text(rows); }));

  // Temp file and rename: a failed write leaves an existing file whole.
  auto written = platform::write_file_atomically(path, text, 0644);
  if (!written) return fail("write CSV: " + written.error().outermost());
  Json out = Json::object();
  out["path"] = path;
  out["row_count"] = row_count_of(text);
  return out;
}

}  // namespace quillmar::commands
