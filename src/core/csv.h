#pragma once
// The one module for delimited text: CSV field quoting, TSV lines and the field cut of
// imported roster lines.

#include <string>
#include <string_view>
#include <vector>

namespace quillmar {

// A field holding a comma, a double quote, a line feed or a carriage return goes between
// double quotes with each inner quote doubled; every other field is written unchanged.
std::string csv_field(std::string_view field);

// One TSV line: the cells joined by tabs, each tab, CR and LF inside a cell replaced by a
// space, ended by a line feed.
std::string tsv_line(const std::vector<std::string>& cells);

// The fields of one line of an imported text file. A line without a double quote is cut at
// every delimiter. Otherwise a double quote outside quotes opens quoted text (also mid-field)
// and is dropped; inside, a doubled quote gives one quote, a single one closes, and the
// delimiter is kept. The last field ends with the line, even inside quotes. Nothing is trimmed.
std::vector<std::string> split_import_line(std::string_view line, char delimiter);

}  // namespace quillmar
