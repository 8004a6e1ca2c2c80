#include "commands/delivery/report_csv.h"

#include "commands/page_path.h"
#include "core/csv.h"
#include "platform/file_io.h"

namespace quillmar::commands {

namespace {

void append_line(std::string& out, const std::vector<std::string>& fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    out += csv_field(fields[i]);
  }
  out += "\r\n";
}

}  // namespace

std::string report_csv_text(const std::vector<std::string>& header,
                            const std::vector<std::vector<std::string>>& rows) {
  std::string out;
  append_line(out, header);
  for (const auto& row : rows) append_line(out, row);
  return out;
}

Result<Json> cmd_reports_write_csv(CommandContext& ctx) {
  const bool blank = QTRY(blank_path_arg(ctx, "path", empty_path));
  auto header = QTRY(ctx.arg<std::vector<std::string>>("header"));
  auto rows = QTRY(ctx.arg<std::vector<std::vector<std::string>>>("rows"));
  if (blank) return fail("CSV path is empty");
  auto path = QTRY(ctx.arg<AbsolutePagePath>("path")).str();
  // Written to a temporary file beside the target and renamed over it, so a failed write
  // never leaves a cut file where a good one stood. The answer names the path only; the
  // reason stays beneath it for the log.
  if (auto written = platform::write_file_atomically(path, report_csv_text(header, rows), 0644);
      !written)
    return fail(std::move(written).error().context("writing CSV to " + path));
  return nullptr;
}

}  // namespace quillmar::commands
