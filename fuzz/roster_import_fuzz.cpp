// libFuzzer target: the roster import over arbitrary bytes. The first byte picks the reader:
// even for the text reader (after the UTF-8 check the command makes), odd for the XLSX
// package reader on the rest as a zip archive. Every failure must carry a message, every
// answer must have the roster shape.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/roster/import_rows.h"
#include "secrets/text_checks.h"
#include "spreadsheet/workbook_reader.h"

using namespace quillmar;

namespace {

void check_answer(const Json& answer, size_t rows) {
  if (answer["rows"].size() + (answer["headers"].empty() ? 0 : 1) != rows) std::abort();
  for (const auto& row : answer["rows"])
    if (row.size() != roster::kImportRoles.size() + 1 || row["cols"].size() > 5) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    if (utf8_error(body)) return 0;
    auto rows = roster::text_import_rows(body);
    if (!rows) {
      if (rows.error().outermost() != "file is empty") std::abort();
      return 0;
    }
    check_answer(roster::build_roster_import("tsv", rows->size(),
                                             [&](size_t i, size_t) { return (*rows)[i]; }),
                 rows->size());
    return 0;
  }
  auto book = spreadsheet::open_xlsx_bytes(std::string(body), size_t(8) << 20);
  if (!book) {
    if (book.error().outermost().empty()) std::abort();
    return 0;
  }
  if ((*book)->sheet_names().empty()) return 0;
  auto sheet = (*book)->read_sheet(0);
  if (!sheet) {
    if (sheet.error().outermost().empty()) std::abort();
    return 0;
  }
  for (const auto& row : sheet->rows)
    for (const auto& [col, cell] : row.cells)
      if (col >= sheet->width || cell.kind == spreadsheet::Cell::Kind::Empty) std::abort();
  if (sheet->rows.empty()) return 0;
  check_answer(roster::build_roster_import("xlsx", sheet->rows.size(),
                                           [&](size_t i, size_t n) {
                                             return spreadsheet::row_texts(
                                                 sheet->rows[i], std::min<size_t>(n, sheet->width));
                                           }),
               sheet->rows.size());
  return 0;
}
