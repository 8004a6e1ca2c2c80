#pragma once
// Turning the rows of a roster file into roster-shaped rows: header recognition, rows by
// header roles or by position, and the line cut of text files.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace quillmar::commands {

// The roles in the answer's key order.
inline constexpr std::array<const char*, 11> kImportRoles = {
    "shortcode", "name", "first_name", "last_name", "jersey", "position",
    "team",      "conf", "league",     "prefix",    "suffix"};

// For each role of kImportRoles, the 0-based column that names it.
struct HeaderRoles {
  std::array<std::optional<size_t>, kImportRoles.size()> column;
};

// The header candidates: each cell trimmed of white space and fully lower-cased.
std::vector<std::string> header_texts(const std::vector<std::string>& first_row);

// The roles named by the header cells; of two columns naming one role the left one counts.
HeaderRoles detect_header_roles(const std::vector<std::string>& first_row);

// A row in header mode: each role's trimmed cell, null when missing or blank; `cols` empty.
Json role_import_row(const std::vector<std::string>& row, const HeaderRoles& roles);

// A row in position mode: the first cell as `shortcode`, the trimmed cells 2 to 6 in `cols`,
// the first of them as `name`.
Json positional_import_row(const std::vector<std::string>& row);

// The lines of a text file that hold rows: cut at LF (one CR before it dropped), blank lines
// left out, with the delimiter of every line: the tab when the first line holds one, else the
// comma. Fails with "file is empty" when no line remains. The lines point into `text`, so a
// row's fields are cut only when it is built.
struct TextImportLines {
  std::vector<std::string_view> lines;
  char delimiter = ',';
};
Result<TextImportLines> text_import_lines(std::string_view text);

// The same lines cut into fields.
Result<std::vector<std::vector<std::string>>> text_import_rows(std::string_view text);

// `row_at(i, n)` gives row i; the answer needs only its first `n` cells (it asks for every
// cell of the first row).
using ImportRowAt = std::function<std::vector<std::string>(size_t, size_t)>;

// The answer for a file of `row_count` rows, as a value (import_text.h writes it as text).
Json build_roster_import(std::string_view source_kind, size_t row_count, const ImportRowAt& row_at);

}  // namespace quillmar::commands
