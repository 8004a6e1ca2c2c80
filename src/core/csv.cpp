#include "core/csv.h"

namespace quillmar {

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

std::string tsv_line(const std::vector<std::string>& cells) {
  std::string out;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i) out += '\t';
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
      field.clear();
    } else {
      field += c;
    }
  }
  fields.push_back(std::move(field));
  return fields;
}

}  // namespace quillmar
