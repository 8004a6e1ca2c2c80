#pragma once
// Reading workbooks: the sheet names in the workbook's order and the used range of a sheet.
// Failures carry a text that begins with the kind of failure: "I/O error: ", "Xlsx error: ",
// "Xls error: " (or "Cannot detect file format" alone).

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "spreadsheet/sheet_cells.h"

namespace quillmar::spreadsheet {

// The most XML one part of an XLSX package may inflate to, checked while inflating, so that a
// small archive cannot exhaust memory.
inline constexpr size_t kMaxXlsxPartBytes = size_t(512) << 20;

// The most text an import reads: the size of a text file (roster, subject CSV), and the text
// the cells of one sheet may hold together, a shared string counted for every cell that names
// it, so that a small file cannot make a read produce more text than memory holds.
inline constexpr size_t kMaxImportTextBytes = size_t(256) << 20;
inline constexpr size_t kMaxSheetTextBytes = kMaxImportTextBytes;

class Workbook {
 public:
  virtual ~Workbook() = default;
  const std::vector<std::string>& sheet_names() const { return names_; }
  // The used range of sheet `index` (an index into `sheet_names()`).
  virtual Result<SheetCells> read_sheet(size_t index) = 0;

 protected:
  std::vector<std::string> names_;
};

// Opens by the file's ending, compared letter for letter: "xls"/"xla" as XLS, "xlsx"/"xlsm"/
// "xlam" as XLSX. Any other ending tries XLS, then XLSX, and fails with "Cannot detect file
// format" when neither opens.
Result<std::unique_ptr<Workbook>> open_workbook(const std::string& path);

Result<std::unique_ptr<Workbook>> open_xlsx_file(const std::string& path,
                                                 size_t max_part_bytes = kMaxXlsxPartBytes);
// An XLSX package held in memory.
Result<std::unique_ptr<Workbook>> open_xlsx_bytes(std::string bytes,
                                                  size_t max_part_bytes = kMaxXlsxPartBytes);
Result<std::unique_ptr<Workbook>> open_xls_file(const std::string& path);

// Counts the text of the cells one sheet read gives out, against kMaxSheetTextBytes.
class SheetTextBudget {
 public:
  explicit SheetTextBudget(size_t cap = kMaxSheetTextBytes) : cap_(cap) {}
  // False once the cells counted so far hold more than the cap.
  bool take(const Cell& cell) {
    used_ += cell.text.size();
    return used_ <= cap_;
  }
  // "the sheet holds more than {cap} bytes of text"
  std::string refusal() const;

 private:
  size_t cap_;
  size_t used_ = 0;
};

}  // namespace quillmar::spreadsheet
