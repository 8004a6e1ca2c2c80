// libFuzzer target: the roster import over arbitrary bytes. The first byte picks the reader:
// even for the text reader (after the UTF-8 check the command makes), odd for the XLSX
// package reader on the rest as a zip archive. Every failure must carry a message, every
// answer must have the roster shape.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/roster/import_rows.h"
#include "core/text.h"
#include "roster_answer_check.h"
#include "spreadsheet/workbook_reader.h"

using namespace quillmar;

using fuzz::check_answer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    if (utf8_error(body)) return 0;
    auto rows = commands::text_import_rows(body);
    if (!rows) {
      if (rows.error().outermost() != "file is empty") std::abort();
      return 0;
    }
    check_answer(commands::build_roster_import("tsv", rows->size(),
                                               [&](size_t i, size_t) { return (*rows)[i]; }),
                 rows->size());
    return 0;
  }
  auto book = spreadsheet::open_xlsx_bytes(std::string(body), size_t(8) << 20);
  if (!book) {
    if (book.error().outermost().empty()) std::abort();
    return 0;
  }
  fuzz::check_first_sheet(**book);
  return 0;
}
