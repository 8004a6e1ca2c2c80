/*
 * Turns imported rows into roster-shaped JSON. Text is first cut into lines and split into cells;
 * the builder instead asks a callback for one row at a time, so it does not care where the cells
 * come from. The first row decides the rest: if it names a code column it is a header and later
 * rows are read by role, otherwise it is data itself and cells are read by position.
 */
#include "commands/roster/import_rows.h"

#include <algorithm>
#include <limits>

#include "core/csv.h"
#include "core/text.h"

namespace quillmar::commands {

namespace {

// `role` indexes both kImportRoles and HeaderRoles::column, so the three must keep the same order.
// Entries with fewer than five words are padded with empty ones.
struct RoleWords {
  size_t role;
  std::array<std::string_view, 5> words;
};

// Every header word names one role only.
constexpr RoleWords kRoleWords[] = {
    {0, {"id", "key", "code", "abbr", "shortcode"}},
    {1, {"name", "player", "fullname"}},
    {2, {"first", "firstname", "givenname"}},
    {3, {"last", "surname", "lastname", "familyname"}},
    {4, {"no", "num", "jersey", "number", "jerseynumber"}},
    {5, {"pos", "position"}},
    {6, {"team", "club", "school"}},
    {7, {"conf", "division", "conference"}},
    {8, {"league"}},
    {9, {"prefix"}},
    {10, {"suffix"}},
};

// Skipping empty words matters: a blank header cell would otherwise match the padding and be taken
// for role 1.
std::optional<size_t> role_of(std::string_view normalized) {
  for (const auto& entry : kRoleWords)
    for (auto word : entry.words)
      if (!word.empty() && word == normalized) return entry.role;
  return std::nullopt;
}

// A row shorter than the header and a blank cell both give null.
Json trimmed_or_null(const std::vector<std::string>& row, size_t i) {
  if (i >= row.size()) return nullptr;
  std::string_view cell = trim_white_space(row[i]);
  if (cell.empty()) return nullptr;
  return std::string(cell);
}

// Each row starts with the full set of keys, so the page sees the same shape whichever way the row
// is read.
Json empty_row() {
  Json out = Json::object();
  // Room for exactly the twelve keys: a file's rows are many, and grown room would be a third.
  out.get_ref<Json::object_t&>().reserve(kImportRoles.size() + 1);
  for (const char* role : kImportRoles) out[role] = nullptr;
  out["cols"] = Json::array();
  return out;
}

}  // namespace

// Spaces and dashes inside a header stay: " First-Name " is shown as "first-name", though role
// matching sees "firstname".
std::vector<std::string> header_texts(const std::vector<std::string>& first_row) {
  std::vector<std::string> out;
  out.reserve(first_row.size());
  for (const auto& cell : first_row) out.push_back(lower_full(trim_white_space(cell)));
  return out;
}

HeaderRoles detect_header_roles(const std::vector<std::string>& first_row) {
  HeaderRoles roles;
  auto texts = header_texts(first_row);
  for (size_t col = 0; col < texts.size(); ++col) {
    std::string normalized;
    for (char c : texts[col])
      if (c != ' ' && c != '-' && c != '_') normalized += c;
    auto role = role_of(normalized);
    // The first column wins when two name the same role: in "Code,Team,Club" the team is column 1,
    // and Club is not used.
    if (role && !roles.column[*role]) roles.column[*role] = col;
  }
  return roles;
}

// Roles without a column stay null, and `cols` stays empty, since header columns that match no
// role are not carried over.
Json role_import_row(const std::vector<std::string>& row, const HeaderRoles& roles) {
  Json out = empty_row();
  for (size_t r = 0; r < kImportRoles.size(); ++r)
    if (roles.column[r]) out[kImportRoles[r]] = trimmed_or_null(row, *roles.column[r]);
  return out;
}

// "A1,Lions,QB" gives shortcode "A1", name "Lions" and cols ["Lions", "QB"]. Blank cells stay in
// `cols` as empty text so that later ones keep their place, and cells past the sixth are ignored.
Json positional_import_row(const std::vector<std::string>& row) {
  Json out = empty_row();
  out["shortcode"] = trimmed_or_null(row, 0);
  Json cols = Json::array();
  for (size_t i = 1; i < row.size() && i <= 5; ++i)
    cols.push_back(std::string(trim_white_space(row[i])));
  if (!cols.empty() && !cols[0].get_ref<const std::string&>().empty()) out["name"] = cols[0];
  out["cols"] = std::move(cols);
  return out;
}

// The lines are views into `text`, which must stay alive as long as the result is used.
Result<TextImportLines> text_import_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Blank lines are dropped anywhere in the text, but a line of bare commas is kept as a row.
    if (!trim_white_space(line).empty()) lines.push_back(line);
    start = end + 1;
  }
  if (lines.empty()) return fail("file is empty");
  // The first kept line decides for the whole text: one tab in it makes tab the delimiter, even if
  // it has commas too.
  const char delimiter = lines.front().find('\t') != std::string_view::npos ? '\t' : ',';
  return TextImportLines{std::move(lines), delimiter};
}

Result<std::vector<std::vector<std::string>>> text_import_rows(std::string_view text) {
  auto cut = QTRY(text_import_lines(text));
  std::vector<std::vector<std::string>> rows;
  rows.reserve(cut.lines.size());
  for (auto line : cut.lines) rows.push_back(split_import_line(line, cut.delimiter));
  return rows;
}

Json build_roster_import(std::string_view source_kind, size_t row_count,
                         const ImportRowAt& row_at) {
  Json out = Json::object();
  out["source_kind"] = std::string(source_kind);
  out["headers"] = Json::array();
  Json rows = Json::array();
  if (row_count > 0) {
    // The needed columns are unknown until this row has been read, so all its cells are asked for.
    auto first = row_at(0, std::numeric_limits<size_t>::max());
    HeaderRoles roles = detect_header_roles(first);
    // Only the code column makes a header. A first row of "Name,Team" lacks one and is imported as
    // data.
    if (roles.column[0]) {
      out["headers"] = header_texts(first);
      // One more than the highest column in use: roles at columns 0 and 4 give 5, so the callback
      // need not produce cells beyond that.
      size_t needed = 0;
      for (const auto& col : roles.column)
        if (col) needed = std::max(needed, *col + 1);
      for (size_t i = 1; i < row_count; ++i)
        rows.push_back(role_import_row(row_at(i, needed), roles));
    } else {
      rows.push_back(positional_import_row(first));
      // Six cells are the shortcode and the five that positional_import_row puts in `cols`; the
      // two limits must change together.
      for (size_t i = 1; i < row_count; ++i) rows.push_back(positional_import_row(row_at(i, 6)));
    }
  }
  out["rows"] = std::move(rows);
  return out;
}

}  // namespace quillmar::commands
