/*
 * Writes and reads delimited text one character at a time. Writing needs no state beyond the
 * output string, while CsvReader moves one cursor through its text, and each call to next() leaves
 * it behind the record just read, even a faulty one. split_import_line is the lenient cutter for
 * single lines: it has no error result.
 */
#include "core/csv.h"

#include <fmt/format.h>

#include "core/text.h"

namespace quillmar {

// The field a"b becomes "a""b".
std::string csv_field(std::string_view field) {
  if (field.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(field);
  std::string out = "\"";
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string csv_record(const std::vector<std::string>& fields, std::string_view line_end) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    out += csv_field(fields[i]);
  }
  out += line_end;
  return out;
}

std::string tsv_line(const std::vector<std::string>& cells) {
  std::string out;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i) out += '\t';
    // Cells are altered, not quoted, so a tab in a cell cannot shift the columns; a CR LF pair
    // becomes two spaces.
    for (char c : cells[i]) out += (c == '\t' || c == '\r' || c == '\n') ? ' ' : c;
  }
  out += '\n';
  return out;
}

std::vector<std::string> split_import_line(std::string_view line, char delimiter) {
  std::vector<std::string> fields;
  if (line.find('"') == std::string_view::npos) {
    size_t start = 0;
    for (;;) {
      // With ';' as delimiter, "a;;b" gives "a", "" and "b". A trailing delimiter adds an empty
      // last field, and an empty line gives one empty field.
      size_t at = line.find(delimiter, start);
      if (at == std::string_view::npos) {
        fields.emplace_back(line.substr(start));
        return fields;
      }
      fields.emplace_back(line.substr(start, at - start));
      start = at + 1;
    }
  }
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    // With a comma as delimiter, x"a,b"y,z gives the fields xa,by and z.
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < line.size() && line[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == delimiter) {
      fields.push_back(std::move(field));
      // A moved-from string has no specified content, so it is cleared before reuse.
      field.clear();
    } else {
      field += c;
    }
  }
  fields.push_back(std::move(field));
  return fields;
}

// Keeps only a view, so the text must outlive the reader.
CsvReader::CsvReader(std::string_view text) : text_(text) {
  if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
}

std::optional<Result<std::vector<std::string>>> CsvReader::next() {
  const size_t n = text_.size();
  while (pos_ < n && (text_[pos_] == '\r' || text_[pos_] == '\n')) ++pos_;
  if (pos_ >= n) return std::nullopt;
  ++records_;

  std::vector<std::string> fields;
  std::string field;
  // True until the field's first character is taken. A quote opens quoted text only then; in a"b
  // it is an ordinary character.
  bool field_start = true;
  bool open_quote = false;
  for (;;) {
    if (pos_ >= n) break;
    char c = text_[pos_];
    if (field_start && c == '"') {
      field_start = false;
      // A quoted field: up to the closing quote; a doubled quote is one quote.
      open_quote = true;
      ++pos_;
      while (pos_ < n) {
        // The cursor is already past q, so text_[pos_] below is the character after it.
        char q = text_[pos_++];
        if (q != '"') {
          field += q;
        } else if (pos_ < n && text_[pos_] == '"') {
          field += '"';
          ++pos_;
        } else {
          open_quote = false;
          break;
        }
      }
      // An unclosed quote has used up the text, so the following call finds the end.
      if (open_quote) break;
      // Characters after the closing quote belong to the field, as a spreadsheet writes them.
      continue;
    }
    if (c == ',') {
      fields.push_back(std::move(field));
      field.clear();
      field_start = true;
      ++pos_;
      continue;
    }
    if (c == '\r' || c == '\n') {
      ++pos_;
      if (c == '\r' && pos_ < n && text_[pos_] == '\n') ++pos_;
      break;
    }
    field += c;
    field_start = false;
    ++pos_;
  }
  // Also runs when the record ends right after a comma: "a," gives "a" and an empty field.
  fields.push_back(std::move(field));

  if (open_quote)
    return Result<std::vector<std::string>>(
        fail("quoted field not closed before the end of the file"));
  // Checked after the whole record is cut, so the cursor already stands behind it when a field is
  // refused. Fields are numbered from 1 in the message.
  for (size_t i = 0; i < fields.size(); ++i) {
    if (auto bad = utf8_error(fields[i]))
      return Result<std::vector<std::string>>(fail(fmt::format("field {}: {}", i + 1, *bad)));
  }
  return Result<std::vector<std::string>>(std::move(fields));
}

}  // namespace quillmar
