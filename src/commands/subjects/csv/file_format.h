#pragma once
// The subject CSV file: its header, the cell guard of the export, and the reader that turns a
// file into data rows and row errors for the preview and the apply.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/subjects/csv/import_rows.h"
#include "commands/subjects/subjects.h"
#include "core/error.h"

namespace quillmar::commands {

inline constexpr std::array<std::string_view, 7> kHeader = {
    "record_id",     "person_id",     "display_name", "grade_or_year",
    "team_or_group", "jersey_number", "is_staff"};

struct SubjectCsvFile {
  CsvImportRows rows;
  CsvImportErrors errors;  // the reader's own, in file order
};

// The six values a file can change, as views of the subject or row they come from. From a
// subject, an absent text is empty.
struct CsvSubjectValues {
  CsvTexts texts;  // in kTextColumns order
  bool is_staff = false;

  bool operator==(const CsvSubjectValues&) const = default;
};

// A changed field; is_staff's values are "true" and "false".
struct CsvFieldChange {
  std::string_view field;
  std::string_view from;
  std::string_view to;
};

// Puts an apostrophe before a text that a spreadsheet would take for a formula.
std::string guard_csv_cell(std::string_view value);

// Reads the file at `path` (opened untrimmed). Fails only for the file as a whole: an empty
// path, an unreadable file or header, or a header that is not the seven names.
Result<SubjectCsvFile> read_subject_csv(std::string_view path);

// A Record ID cell: optional "+" or "-", decimal digits, signed 64-bit.
std::optional<int64_t> parse_record_id(std::string_view trimmed);
// The is_staff words; none for a word that is not one.
std::optional<bool> parse_staff_word(std::string_view trimmed);

// Views of `s` or of the rows `row` came from.
CsvSubjectValues values_of(const Subject& s);
CsvSubjectValues values_of(const CsvImportRow& row);
// One change per differing field, in column order; texts compared byte for byte.
std::vector<CsvFieldChange> compare_values(const CsvSubjectValues& current,
                                           const CsvSubjectValues& proposed);

}  // namespace quillmar::commands
