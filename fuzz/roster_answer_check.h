#pragma once
// The checks the roster import's fuzz targets share: a sheet keeps its cells inside its used
// range, and every answer has the roster shape. A broken rule aborts, which libFuzzer reports.

#include <cstdlib>

#include "commands/roster/import_rows.h"
#include "spreadsheet/workbook_reader.h"

namespace quillmar::fuzz {

inline void check_answer(const Json& answer, size_t rows) {
  if (answer["rows"].size() + (answer["headers"].empty() ? 0 : 1) != rows) std::abort();
  for (const auto& row : answer["rows"])
    if (row.size() != commands::kImportRoles.size() + 1 || row["cols"].size() > 5) std::abort();
}

// The first sheet of `book` read, checked and built into an answer.
inline void check_first_sheet(spreadsheet::Workbook& book) {
  if (book.sheet_names().empty()) return;
  auto sheet = book.read_sheet(0);
  if (!sheet) {
    if (sheet.error().outermost().empty()) std::abort();
    return;
  }
  for (size_t r = 0; r < sheet->row_count(); ++r)
    sheet->for_each_cell(r, [&](uint32_t col, const spreadsheet::Cell& cell) {
      if (col >= sheet->width() || cell.kind == spreadsheet::Cell::Kind::Empty) std::abort();
    });
  if (sheet->row_count() == 0) return;
  check_answer(commands::build_roster_import("xlsx", sheet->row_count(),
                                             [&](size_t i, size_t n) {
                                               return sheet->row_texts(
                                                   i, std::min<size_t>(n, sheet->width()));
                                             }),
               sheet->row_count());
}

}  // namespace quillmar::fuzz
