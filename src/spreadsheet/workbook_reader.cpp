/*
 * Picks the XLS or XLSX reader for a path by its ending, or by trying both in turn, and words the
 * refusal given when a sheet's text passes its budget.
 */
#include "spreadsheet/workbook_reader.h"

#include <string_view>

namespace quillmar::spreadsheet {

namespace {

// Looks only at the last path segment: "a.b/c" gives an empty ending, "a.b/c.xls" gives "xls".
std::string_view ending_of(std::string_view path) {
  size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

}  // namespace

Result<std::unique_ptr<Workbook>> open_workbook(const std::string& path) {
  std::string_view ending = ending_of(path);
  if (ending == "xls" || ending == "xla") return open_xls_file(path);
  if (ending == "xlsx" || ending == "xlsm" || ending == "xlam") return open_xlsx_file(path);
  // The errors of both attempts are dropped; the caller sees only the text below.
  if (auto xls = open_xls_file(path)) return xls;
  if (auto xlsx = open_xlsx_file(path)) return xlsx;
  return fail("Cannot detect file format");
}

std::string SheetTextBudget::refusal() const {
  return "the sheet holds more than " + std::to_string(cap_) + " bytes of text";
}

}  // namespace quillmar::spreadsheet
