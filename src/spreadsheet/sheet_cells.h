#pragma once
// The cells a workbook reader hands out for one sheet, and their text form.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::spreadsheet {

// The workbook error values #DIV/0!, #N/A, #NAME?, #NULL!, #NUM!, #REF!, #VALUE!,
// #GETTING_DATA.
enum class CellError : uint8_t { Div0, NA, Name, Null, Num, Ref, Value, GettingData };

// One cell's value. Its text is borrowed: from the reader while the cell is read, from the
// sheet (or its shared strings) once the sheet holds it.
struct Cell {
  enum class Kind : uint8_t { Empty, Int, Float, Text, Bool, Error, Serial };
  Kind kind = Kind::Empty;
  bool boolean = false;
  CellError error = CellError::NA;
  int64_t integer = 0;
  double number = 0;  // Float, and Serial: a date or time as days since the workbook's epoch
  std::string_view text;
  // When `text` is a shared string of the workbook: its number, by which the sheet holds it.
  uint32_t shared = kNotShared;

  static constexpr uint32_t kNotShared = UINT32_MAX;
};

// A workbook's shared strings, each held once however many cells name it, packed end to end.
class SharedStrings {
 public:
  // Answers the string's number.
  uint32_t add(std::string_view text);
  size_t size() const { return ends_.size(); }
  std::string_view operator[](size_t i) const {
    size_t start = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(start, ends_[i] - start);
  }

 private:
  std::string bytes_;
  std::vector<size_t> ends_;
};

// The used range of a sheet: its width, and the rows that hold a value in sheet order, each
// with its cells that hold a value by column from the range's first column, ascending. Rows
// are sparse, so that a far-right cell cannot blow every row up to the sheet's width, and
// packed into one buffer a few bytes a cell beside its text (a shared string by its number),
// so that a large sheet costs little more than the text it holds.
class SheetCells {
 public:
  uint32_t width() const { return width_; }
  size_t row_count() const { return row_starts_.size(); }
  // The text of the cells together, a shared string counted for every cell that names it.
  size_t text_bytes() const { return text_bytes_; }

  // Calls `visit(col, cell)` for each cell of row `r`, by column; the cell's text lives as
  // long as the sheet.
  template <typename Visit>
  void for_each_cell(size_t r, Visit&& visit) const {
    size_t at = row_starts_[r];
    const size_t end = r + 1 < row_starts_.size() ? row_starts_[r + 1] : packed_.size();
    while (at < end) {
      uint32_t col = 0;
      Cell cell = decode(at, col);
      visit(col - first_col_, cell);
    }
  }

  // The first `count` cells of row `r` as texts; columns without a value give "".
  std::vector<std::string> row_texts(size_t r, size_t count) const;

 private:
  friend class SheetBuilder;
  // The cell packed at `at`, and its sheet column; `at` moves past it.
  Cell decode(size_t& at, uint32_t& col) const;

  uint32_t width_ = 0;
  uint32_t first_col_ = 0;
  size_t text_bytes_ = 0;
  std::string packed_;
  std::vector<size_t> row_starts_;
  std::shared_ptr<const SharedStrings> shared_;
};

// Builds the used range from cells given in any order: rows and cells sorted, a later cell at
// the same place replacing an earlier one, empty cells left out, columns counted from the
// first used column. Cells come in sheet order nearly always and are packed as they come;
// once one comes out of order, the rest are sorted when the sheet is finished.
class SheetBuilder {
 public:
  // `shared`: the strings that cells name by number.
  explicit SheetBuilder(std::shared_ptr<const SharedStrings> shared = nullptr);

  // A cell whose `shared` is set is held by that number, which must be in the table.
  void add(uint32_t row, uint32_t col, const Cell& cell);
  // Room for `bytes` of packed cells.
  void reserve(size_t bytes) { sheet_.packed_.reserve(bytes); }

  SheetCells finish() &&;

 private:
  struct Placed {
    uint32_t row, col;
    size_t at;  // where the cell is packed in `sheet_.packed_`
  };
  // Notes where the cell at (row, col) goes, before it is packed at the end.
  void place(uint32_t row, uint32_t col);
  void gather_so_far();

  SheetCells sheet_;
  std::vector<uint32_t> row_numbers_;  // the sheet row of each of the rows packed in order
  std::vector<Placed> gathered_;       // every cell, once one came out of order
  bool ordered_ = true;
  uint32_t row_ = 0, col_ = 0;
  size_t last_at_ = 0;
  uint32_t first_col_ = UINT32_MAX, last_col_ = 0;
};

// Integers as digits; integral floats below 1e15 as integers ("0" for -0); other floats in
// the shortest text that reads back, without exponent; booleans "true"/"false"; errors
// "#Div0" ... "#GettingData"; serial dates by the float rules; empty "".
std::string cell_to_text(const Cell& cell);

// The error value named by a workbook's error text ("#N/A"); nothing for another text.
std::optional<CellError> cell_error_from_text(std::string_view text);

}  // namespace quillmar::spreadsheet
