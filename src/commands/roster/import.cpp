// roster_import_read: one roster file (comma- or tab-separated text, or a workbook) read into
// roster-shaped rows. Nothing is written anywhere; the page decides what to keep.

#include <string_view>

#include "commands/roster/commands.h"
#include "commands/roster/import_text.h"
#include "core/csv.h"
#include "core/text.h"
#include "platform/file_io.h"
#include "spreadsheet/workbook_reader.h"
#include "spreadsheet/xlsx_writer.h"

namespace quillmar::commands {

namespace {

bool ends_with_any(std::string_view text, std::initializer_list<std::string_view> endings) {
  for (auto e : endings)
    if (text.size() >= e.size() && text.substr(text.size() - e.size()) == e) return true;
  return false;
}

Result<RawJson> read_text_import(const std::string& path) {
  auto bytes = platform::read_whole_file(path, spreadsheet::kMaxImportTextBytes);
  if (!bytes) return fail(spreadsheet::read_text_error(path, bytes.error().outermost()));
  if (utf8_error(*bytes))
    return fail(spreadsheet::read_text_error(path, spreadsheet::kInvalidUtf8));
  std::string_view text = *bytes;
  // Spreadsheet programs save "UTF-8 CSV" with a byte-order mark; left in, it would hide the
  // first header word.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  auto cut = QTRY(text_import_lines(text));
  return write_roster_import(
      "tsv", cut.lines.size(),
      [&](size_t i, size_t) { return split_import_line(cut.lines[i], cut.delimiter); },
      text.size());
}

Result<RawJson> read_workbook_import(const std::string& path) {
  auto book = spreadsheet::open_workbook(path);
  if (!book) return fail(spreadsheet::open_xlsx_error(path, book.error().outermost()));
  const auto& names = (*book)->sheet_names();
  if (names.empty()) return fail("workbook has no sheets");
  auto sheet = (*book)->read_sheet(0);
  if (!sheet) return fail(spreadsheet::read_sheet_error(names[0], sheet.error().outermost()));
  if (sheet->row_count() == 0) return fail("sheet '" + names[0] + "' is empty");
  // The sheet holds what it needs of the workbook (its shared strings); the rest goes now.
  book->reset();
  const size_t width = sheet->width();
  return write_roster_import(
      "xlsx", sheet->row_count(),
      [&](size_t i, size_t cells) { return sheet->row_texts(i, std::min(width, cells)); },
      sheet->text_bytes());
}

}  // namespace

Result<RawJson> cmd_roster_import_read(CommandContext& ctx) {
  auto path = QTRY(ctx.arg<PagePath>("path")).str();
  if (path.empty()) return fail("import path is empty");
  std::string lower = lower_full(path);
  if (ends_with_any(lower, {".xlsx", ".xls", ".xlsm"})) return read_workbook_import(path);
  if (ends_with_any(lower, {".tsv", ".csv", ".txt"})) return read_text_import(path);
  return fail("unsupported file type: " + path + " (expected .tsv, .csv, .xlsx, .xls)");
}

}  // namespace quillmar::commands
