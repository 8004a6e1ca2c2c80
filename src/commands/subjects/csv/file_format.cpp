/*
 * Turns a subject CSV into data rows plus row errors, and holds the cell rules that both
 * directions of the round trip share. Reading checks the file and its header first, and a failure
 * there ends the read. After that a bad record costs just itself: it becomes an error and the loop
 * goes on to the next. Accepted cells are trimmed, stripped of the export's guard and copied into
 * packed rows. The comparison helpers bring stored subjects and file rows into one form of views,
 * so that both can be compared field by field.
 */
#include "commands/subjects/csv/file_format.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>

#include "core/csv.h"
#include "core/text.h"
#include "platform/file_io.h"
#include "spreadsheet/workbook_reader.h"

namespace quillmar::commands {

namespace {

constexpr std::string_view kGuardChars = "=+-@\t\r";

// An exported guard comes off again: one apostrophe before a guard character, so an unedited
// export reads back as it was stored ("'abc" keeps its apostrophe).
std::string_view unguard(std::string_view trimmed) {
  // The size test leaves a lone apostrophe as it is. "'-5" comes back as "-5".
  if (trimmed.size() >= 2 && trimmed[0] == '\'' &&
      kGuardChars.find(trimmed[1]) != std::string_view::npos)
    trimmed.remove_prefix(1);
  return trimmed;
}

// Trims before it removes the guard: in "'\tabc" the apostrophe shields the tab from the trim, so
// the stored leading tab survives. A record shorter than the header gives empty texts for its
// missing cells.
std::string_view cell(const std::vector<std::string>& fields, size_t i) {
  return i < fields.size() ? unguard(trim_white_space(fields[i])) : std::string_view();
}

// At most how many records `text` holds: each holds a byte that is not a line break.
size_t most_records(std::string_view text) {
  // Counts runs of bytes between line breaks, so "a\r\n\r\nb" gives 2. A line break inside a
  // quoted cell only makes the count too high, which is harmless for a reservation.
  size_t lines = 0;
  bool in_line = false;
  for (char c : text) {
    const bool line_break = c == '\n' || c == '\r';
    lines += in_line && line_break;
    in_line = !line_break;
  }
  return lines + in_line;
}

std::string header_mismatch(const std::vector<std::string>& got) {
  return fmt::format(
      "CSV header doesn't match. Expected: [{}]. Got: [{}]. Re-export and edit only the values, "
      "not the header row.",
      fmt::join(kHeader, ", "), fmt::join(got, ", "));
}

}  // namespace

std::string guard_csv_cell(std::string_view value) {
  if (!value.empty() && kGuardChars.find(value.front()) != std::string_view::npos)
    return "'" + std::string(value);
  return std::string(value);
}

std::optional<int64_t> parse_record_id(std::string_view s) {
  size_t digits_from = 0;
  if (!s.empty() && s.front() == '+')
    s.remove_prefix(1);  // from_chars takes a minus sign but no plus sign
  else if (!s.empty() && s.front() == '-')
    digits_from = 1;
  // Refuses an empty cell and a sign with no digits: for "-" both sides are 1.
  if (s.size() == digits_from) return std::nullopt;
  // After a plus sign is dropped, a second sign fails here, so "+-5" is refused although
  // from_chars alone would take "-5".
  for (size_t i = digits_from; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  int64_t v = 0;
  // Digits beyond the signed 64-bit range come back as an error code and give none, not a clamped
  // number.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<bool> parse_staff_word(std::string_view s) {
  std::string w(s);
  // Lowers ASCII letters only, so the result does not depend on the locale.
  for (char& c : w)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (w == "true" || w == "yes" || w == "y" || w == "1") return true;
  if (w == "false" || w == "no" || w == "n" || w == "0" || w.empty()) return false;
  return std::nullopt;
}

Result<SubjectCsvFile> read_subject_csv(std::string_view path) {
  if (trim_white_space(path).empty()) return fail("import path is empty");
  // Read whole, so held to the roster import's cap instead of exhausting memory.
  auto text = platform::read_whole_file(std::string(path), spreadsheet::kMaxImportTextBytes);
  if (!text) return fail("open CSV: " + text.error().outermost());

  CsvReader reader(*text);
  std::vector<std::string> header;
  if (auto first = reader.next()) {
    if (!*first) return fail("read header: " + first->error().outermost());
    for (const auto& c : **first) header.emplace_back(trim_white_space(c));
  }
  // The sizes are compared first because std::equal takes its length from the header and would run
  // past kHeader on a longer one. An empty file arrives here with no names and fails too. Names
  // must match in case and order.
  if (header.size() != kHeader.size() || !std::equal(header.begin(), header.end(), kHeader.begin()))
    return fail(header_mismatch(header));

  // Room for every record and every cell's text, so neither is copied while it grows; what
  // is never written costs nothing.
  SubjectCsvFile out;
  out.rows.reserve(most_records(*text), text->size());
  while (auto record = reader.next()) {
    const uint64_t row = reader.records_read();
    if (!*record) {
      out.errors.add(CsvErrorKind::ParseError, std::nullopt, row, record->error().outermost());
      continue;
    }
    const auto& f = **record;
    std::optional<int64_t> record_id;
    // The Record ID is trimmed but not unguarded, since the export writes it without a guard;
    // "'-5" is therefore an invalid ID.
    std::string_view id_cell = trim_white_space(f[0]);
    // A blank ID is no error yet: the row is kept without one, and check_subject_csv reports it as
    // missing.
    if (!id_cell.empty()) {
      record_id = parse_record_id(id_cell);
      if (!record_id) {
        out.errors.add(CsvErrorKind::InvalidRecordId, std::nullopt, row, id_cell);
        continue;
      }
    }
    std::string_view staff = f.size() > 6 ? trim_white_space(f[6]) : std::string_view();
    auto is_staff = parse_staff_word(staff);
    if (!is_staff) {
      out.errors.add(CsvErrorKind::InvalidBool, record_id, row, staff);
      continue;
    }
    out.rows.add(record_id, {cell(f, 1), cell(f, 2), cell(f, 3), cell(f, 4), cell(f, 5)}, *is_staff,
                 row);
  }
  return out;
}

// The views borrow from the subject, which must outlive them. An absent text and an empty one
// compare as equal, matching a CSV cell that cannot tell them apart.
CsvSubjectValues values_of(const Subject& s) {
  auto text = [](const std::optional<std::string>& v) {
    return v ? std::string_view(*v) : std::string_view();
  };
  return {{s.external_id, s.display_name, text(s.grade_or_year), text(s.team_or_group),
           text(s.jersey_number)},
          s.is_staff};
}

CsvSubjectValues values_of(const CsvImportRow& r) {
  return {r.texts(), r.is_staff};
}

std::vector<CsvFieldChange> compare_values(const CsvSubjectValues& a, const CsvSubjectValues& b) {
  std::vector<CsvFieldChange> out;
  for (size_t k = 0; k < kTextColumns.size(); ++k)
    if (a.texts[k] != b.texts[k]) out.push_back({kTextColumns[k], a.texts[k], b.texts[k]});
  auto word = [](bool v) { return std::string_view(v ? "true" : "false"); };
  if (a.is_staff != b.is_staff) out.push_back({"is_staff", word(a.is_staff), word(b.is_staff)});
  return out;
}

}  // namespace quillmar::commands
