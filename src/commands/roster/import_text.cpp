#include "commands/roster/import_text.h"

#include <algorithm>
#include <limits>

#include "commands/answer_text.h"
#include "core/text.h"

namespace quillmar::commands {

namespace {

// A trimmed cell, or null for a blank or missing one.
void cell_or_null(AnswerText& out, const std::vector<std::string>& row, size_t i) {
  std::string_view cell = i < row.size() ? trim_white_space(row[i]) : std::string_view();
  if (cell.empty())
    out.raw("null");
  else
    out.string(cell);
}

// What comes before each role's value in a row.
const std::array<std::string, kImportRoles.size()> kRoleKeys = [] {
  std::array<std::string, kImportRoles.size()> keys;
  for (size_t r = 0; r < keys.size(); ++r)
    keys[r] = std::string(r == 0 ? "{\"" : ",\"") + kImportRoles[r] + "\":";
  return keys;
}();

// A row with every role null and no cols: the least text a row takes.
size_t null_row_size() {
  size_t n = std::string_view(",\"cols\":[]}").size();
  for (const auto& key : kRoleKeys) n += key.size() + 4;
  return n;
}

void write_role_row(AnswerText& out, const std::vector<std::string>& row,
                    const HeaderRoles& roles) {
  for (size_t r = 0; r < kImportRoles.size(); ++r) {
    out.raw(kRoleKeys[r]);
    if (roles.column[r])
      cell_or_null(out, row, *roles.column[r]);
    else
      out.raw("null");
  }
  out.raw(",\"cols\":[]}");
}

void write_positional_row(AnswerText& out, const std::vector<std::string>& row) {
  out.raw(kRoleKeys[0]);
  cell_or_null(out, row, 0);
  // The name is the first of the cols, when it is not blank.
  out.raw(kRoleKeys[1]);
  cell_or_null(out, row, 1);
  for (size_t r = 2; r < kImportRoles.size(); ++r) {
    out.raw(kRoleKeys[r]);
    out.raw("null");
  }
  out.raw(",\"cols\":[");
  for (size_t i = 1; i < row.size() && i <= 5; ++i) {
    if (i > 1) out.raw(",");
    out.string(trim_white_space(row[i]));
  }
  out.raw("]}");
}

}  // namespace

Result<RawJson> write_roster_import(std::string_view source_kind, size_t row_count,
                                    const ImportRowAt& row_at, size_t cell_bytes) {
  // Room for every row's keys and for its values twice over (quotes, and the name repeated in
  // cols), so the text is not copied while it grows; pages never written cost nothing.
  AnswerText out(cell_bytes == 0 ? 0 : row_count * (null_row_size() + 16) + 2 * cell_bytes + 64);
  out.raw("{\"source_kind\":");
  out.string(source_kind);
  out.raw(",\"headers\":[");
  if (row_count > 0) {
    auto first = row_at(0, std::numeric_limits<size_t>::max());
    HeaderRoles roles = detect_header_roles(first);
    if (roles.column[0]) {
      auto headers = header_texts(first);
      for (size_t i = 0; i < headers.size(); ++i) {
        if (i > 0) out.raw(",");
        out.string(headers[i]);
      }
      out.raw("],\"rows\":[");
      size_t needed = 0;
      for (const auto& col : roles.column)
        if (col) needed = std::max(needed, *col + 1);
      for (size_t i = 1; i < row_count; ++i) {
        if (i > 1) out.raw(",");
        write_role_row(out, row_at(i, needed), roles);
      }
    } else {
      out.raw("],\"rows\":[");
      write_positional_row(out, first);
      for (size_t i = 1; i < row_count; ++i) {
        out.raw(",");
        write_positional_row(out, row_at(i, 6));
      }
    }
  } else {
    out.raw("],\"rows\":[");
  }
  out.raw("]}");
  return std::move(out).finish();
}

}  // namespace quillmar::commands
