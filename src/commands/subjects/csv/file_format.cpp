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
std::string unguard(std::string_view trimmed) {
  if (trimmed.size() >= 2 && trimmed[0] == '\'' &&
      kGuardChars.find(trimmed[1]) != std::string_view::npos)
    trimmed.remove_prefix(1);
  return std::string(trimmed);
}

std::string cell(const std::vector<std::string>& fields, size_t i) {
  return i < fields.size() ? unguard(trim_white_space(fields[i])) : std::string();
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
  if (s.size() == digits_from) return std::nullopt;
  for (size_t i = digits_from; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<bool> parse_staff_word(std::string_view s) {
  std::string w(s);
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
  if (header.size() != kHeader.size() || !std::equal(header.begin(), header.end(), kHeader.begin()))
    return fail(header_mismatch(header));

  SubjectCsvFile out;
  while (auto record = reader.next()) {
    const uint64_t row = reader.records_read();
    if (!*record) {
      out.errors.push_back({std::nullopt, "parse_error",
                            "Couldn't parse this row: " + record->error().outermost(), row});
      continue;
    }
    const auto& f = **record;
    CsvImportRow r;
    r.csv_row = row;
    std::string_view id_cell = trim_white_space(f[0]);
    if (!id_cell.empty()) {
      r.record_id = parse_record_id(id_cell);
      if (!r.record_id) {
        out.errors.push_back({std::nullopt, "invalid_record_id",
                              fmt::format("Record ID \"{}\" is not a number.", id_cell), row});
        continue;
      }
    }
    r.person_id = cell(f, 1);
    r.display_name = cell(f, 2);
    r.grade_or_year = cell(f, 3);
    r.team_or_group = cell(f, 4);
    r.jersey_number = cell(f, 5);
    std::string_view staff = f.size() > 6 ? trim_white_space(f[6]) : std::string_view();
    auto is_staff = parse_staff_word(staff);
    if (!is_staff) {
      out.errors.push_back({r.record_id, "invalid_bool",
                            fmt::format("is_staff value \"{}\" should be true or false.", staff),
                            row});
      continue;
    }
    r.is_staff = *is_staff;
    out.rows.push_back(std::move(r));
  }
  return out;
}

CsvSubjectValues values_of(const Subject& s) {
  return {s.external_id,
          s.display_name,
          s.grade_or_year.value_or(""),
          s.team_or_group.value_or(""),
          s.jersey_number.value_or(""),
          s.is_staff};
}

CsvSubjectValues values_of(const CsvImportRow& r) {
  return {r.person_id,     r.display_name,  r.grade_or_year,
          r.team_or_group, r.jersey_number, r.is_staff};
}

std::vector<CsvFieldChange> compare_values(const CsvSubjectValues& a, const CsvSubjectValues& b) {
  std::vector<CsvFieldChange> out;
  auto text = [&](std::string_view field, const std::string& from, const std::string& to) {
    if (from != to) out.push_back({std::string(field), from, to});
  };
  text("person_id", a.person_id, b.person_id);
  text("display_name", a.display_name, b.display_name);
  text("grade_or_year", a.grade_or_year, b.grade_or_year);
  text("team_or_group", a.team_or_group, b.team_or_group);
  text("jersey_number", a.jersey_number, b.jersey_number);
  auto word = [](bool v) { return std::string(v ? "true" : "false"); };
  if (a.is_staff != b.is_staff) out.push_back({"is_staff", word(a.is_staff), word(b.is_staff)});
  return out;
}

}  // namespace quillmar::commands
