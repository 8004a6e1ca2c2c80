// Exports a roster's rows as TSV or XLSX.
#include "commands/page_path.h"
#include "commands/roster/commands.h"
#include "core/csv.h"
#include "platform/file_io.h"
#include "spreadsheet/xlsx_writer.h"

namespace quillmar::commands {

namespace {

struct ExportArgs {
  bool blank_path = false;  // answered before the path is read through the gate
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
};

Result<ExportArgs> export_args(CommandContext& ctx) {
  ExportArgs a;
  a.blank_path = QTRY(blank_path_arg(ctx, "path", empty_path));
  a.header = QTRY(ctx.arg<std::vector<std::string>>("header"));
  a.rows = QTRY(ctx.arg<std::vector<std::vector<std::string>>>("rows"));
  return a;
}

}  // namespace

Result<Json> cmd_rosters_export_xlsx(CommandContext& ctx) {
  auto a = QTRY(export_args(ctx));
  if (a.blank_path) return fail("XLSX path is empty");
  auto path = QTRY(ctx.arg<AbsolutePagePath>("path")).str();
  QTRY_VOID(spreadsheet::write_roster_workbook(path, a.header, a.rows));
  return Json(a.rows.size());
}

Result<Json> cmd_rosters_export_tsv(CommandContext& ctx) {
  auto a = QTRY(export_args(ctx));
  if (a.blank_path) return fail("TSV path is empty");
  auto path = QTRY(ctx.arg<AbsolutePagePath>("path")).str();
  std::string text;
  if (!a.header.empty()) text += tsv_line(a.header);
  for (const auto& row : a.rows) text += tsv_line(row);
  // Temp file and rename: a failed write leaves an existing file whole.
  auto written = platform::write_file_atomically(path, text, 0644);
  if (!written) return fail("write " + path + ": " + written.error().outermost());
  return Json(a.rows.size());
}

}  // namespace quillmar::commands
