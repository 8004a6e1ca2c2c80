#pragma once
// Writes a roster, given as a header and rows of plain texts, into a one-sheet XLSX workbook,
// and builds the messages the roster import answers when it cannot read its file.

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace quillmar::spreadsheet {

// Writes the rows in order through the library's temporary files, holding no copy of them,
// then saves the workbook to a temporary name beside `path` and renames it over `path`. A
// refused cell touches nothing on disk.
Status write_roster_workbook(const std::string& path, const std::vector<std::string>& header,
                             const std::vector<std::vector<std::string>>& rows);

// Width in pixels of one text at the default font, as the column fit counts it.
int text_pixel_width(std::string_view text);
// Column width in character units for the widest counted cell of `pixels`.
double column_width_for_pixels(int pixels);

// Number of Unicode code points in a UTF-8 text.
size_t code_point_count(std::string_view text);

inline constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

// Messages of the roster import's file reading.
std::string open_xlsx_error(std::string_view path, std::string_view error);
std::string read_sheet_error(std::string_view sheet, std::string_view error);
std::string read_text_error(std::string_view path, std::string_view error);

}  // namespace quillmar::spreadsheet
