#pragma once
// The one module for delimited text: CSV field quoting, CSV records and their reader, TSV
// lines and the field cut of imported roster lines.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace quillmar {

// A field holding a comma, a double quote, a line feed or a carriage return goes between
// double quotes with each inner quote doubled; every other field is written unchanged.
std::string csv_field(std::string_view field);

// One CSV record: the fields through csv_field, joined by commas, then `line_end`.
std::string csv_record(const std::vector<std::string>& fields, std::string_view line_end = "\n");

// One TSV line: the cells joined by tabs, each tab, CR and LF inside a cell replaced by a
// space, ended by a line feed.
std::string tsv_line(const std::vector<std::string>& cells);

// The fields of one line of an imported text file. A line without a double quote is cut at
// every delimiter. Otherwise a double quote outside quotes opens quoted text (also mid-field)
// and is dropped; inside, a doubled quote gives one quote, a single one closes, and the
// delimiter is kept. The last field ends with the line, even inside quotes. Nothing is trimmed.
std::vector<std::string> split_import_line(std::string_view line, char delimiter);

// Reads CSV records from text held in memory. CR, LF and CR LF each end a record; empty lines
// are skipped; a field that starts with a double quote runs to its closing quote, "" inside it
// reads as one quote and line breaks inside it belong to the field. One UTF-8 byte-order mark
// at the very start is skipped. Rows may differ in their number of fields.
class CsvReader {
 public:
  explicit CsvReader(std::string_view text);

  // The next record, or none at the end of the text. A record that is not valid UTF-8, or a
  // quoted field left open at the end of the text, is an error; that record is used up and
  // counted, and the following call reads the next one.
  std::optional<Result<std::vector<std::string>>> next();

  // Records returned so far, failed ones included.
  uint64_t records_read() const { return records_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  uint64_t records_ = 0;
};

}  // namespace quillmar
