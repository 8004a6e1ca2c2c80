#pragma once
// The one module for delimited text: CSV field quoting and TSV lines.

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

}  // namespace quillmar
