#include "spreadsheet/workbook_reader.h"

#include <algorithm>
#include <string_view>

namespace quillmar::spreadsheet {

namespace {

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
  if (auto xls = open_xls_file(path)) return xls;
  if (auto xlsx = open_xlsx_file(path)) return xlsx;
  return fail("Cannot detect file format");
}

std::string SheetTextBudget::refusal() const {
  return "the sheet holds more than " + std::to_string(cap_) + " bytes of text";
}

SheetCells used_range(std::vector<CellAt> cells) {
  std::erase_if(cells, [](const CellAt& c) { return c.cell.kind == Cell::Kind::Empty; });
  auto before = [](const CellAt& a, const CellAt& b) {
    return a.row != b.row ? a.row < b.row : a.col < b.col;
  };
  // Readers give cells in sheet order nearly always; sort only when they did not.
  if (!std::is_sorted(cells.begin(), cells.end(), before))
    std::stable_sort(cells.begin(), cells.end(), before);

  SheetCells out;
  if (cells.empty()) return out;
  uint32_t first_col = cells.front().col, last_col = cells.front().col;
  for (const auto& c : cells) {
    first_col = std::min(first_col, c.col);
    last_col = std::max(last_col, c.col);
  }
  out.width = last_col - first_col + 1;
  bool open_row = false;
  uint32_t row = 0;
  for (size_t i = 0; i < cells.size(); ++i) {
    // Of several cells at one place the last one read stands.
    if (i + 1 < cells.size() && cells[i + 1].row == cells[i].row &&
        cells[i + 1].col == cells[i].col)
      continue;
    if (!open_row || row != cells[i].row) {
      out.rows.emplace_back();
      open_row = true;
      row = cells[i].row;
    }
    out.rows.back().cells.emplace_back(cells[i].col - first_col, std::move(cells[i].cell));
  }
  return out;
}

}  // namespace quillmar::spreadsheet
