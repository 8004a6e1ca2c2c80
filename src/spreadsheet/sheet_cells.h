#pragma once
// The cells a workbook reader hands out for one sheet, and their text form.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmar::spreadsheet {

// The workbook error values #DIV/0!, #N/A, #NAME?, #NULL!, #NUM!, #REF!, #VALUE!,
// #GETTING_DATA.
enum class CellError : uint8_t { Div0, NA, Name, Null, Num, Ref, Value, GettingData };

struct Cell {
  enum class Kind : uint8_t { Empty, Int, Float, Text, Bool, Error, Serial };
  Kind kind = Kind::Empty;
  bool boolean = false;
  CellError error = CellError::NA;
  int64_t integer = 0;
  double number = 0;  // Float, and Serial: a date or time as days since the workbook's epoch
  std::string text;
  // A workbook's shared string, held once however many cells name it; when set it stands in
  // for `text`.
  std::shared_ptr<const std::string> shared_text;

  std::string_view text_view() const { return shared_text ? *shared_text : text; }
};

// One row of the used range: its cells that hold a value, by column from the range's first
// column, ascending.
struct SheetRow {
  std::vector<std::pair<uint32_t, Cell>> cells;
};

// The used range of a sheet: its width, and the rows that hold a value, in sheet order. Rows
// are kept sparse so that a far-right cell cannot blow every row up to the sheet's width.
struct SheetCells {
  uint32_t width = 0;
  std::vector<SheetRow> rows;
};

// Integers as digits; integral floats below 1e15 as integers ("0" for -0); other floats in
// the shortest text that reads back, without exponent; booleans "true"/"false"; errors
// "#Div0" ... "#GettingData"; serial dates by the float rules; empty "".
std::string cell_to_text(const Cell& cell);

// The error value named by a workbook's error text ("#N/A"); nothing for another text.
std::optional<CellError> cell_error_from_text(std::string_view text);

// The first `count` cells of the row as texts; columns without a value give "".
std::vector<std::string> row_texts(const SheetRow& row, size_t count);

}  // namespace quillmar::spreadsheet
