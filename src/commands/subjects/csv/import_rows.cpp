/*
 * Stores rows and errors as fixed-size records beside shared text buffers, and rebuilds the
 * readable form on each access. A record keeps just the end offsets of its texts; the start comes
 * from the record before it. Records and texts must therefore be appended together and stay in
 * that order, with none removed. The rebuilt rows hold views into the buffer, while a rebuilt
 * error owns its message.
 */
#include "commands/subjects/csv/import_rows.h"

#include <fmt/format.h>

#include <iterator>
#include <limits>
#include <utility>

namespace quillmar::commands {

namespace {

// Each kind's name and message, in the order of CsvErrorKind: {detail} is the quoted text,
// {id} the row's Record ID, {other_row} and {other_id} the row or subject it clashes with.
constexpr std::pair<std::string_view, std::string_view> kErrorTexts[] = {
    {"parse_error", "Couldn't parse this row: {detail}"},
    {"invalid_record_id", "Record ID \"{detail}\" is not a number."},
    {"invalid_bool", "is_staff value \"{detail}\" should be true or false."},
    {"missing_record_id", "Row has no Record ID \u2014 add new people in the app, not via CSV."},
    {"duplicate_record_id", "Record ID {id} appears in more than one row."},
    {"record_not_found", "Record ID {id} is not in the database. Did you add this row by hand?"},
    {"missing_required", "person_id can't be blank."},
    {"missing_required", "display_name can't be blank."},
    {"duplicate_person_id_in_csv",
     "person_id \"{detail}\" is set on two CSV rows in the same category (also row {other_row}, "
     "Record ID {other_id}). Two people can't share a Person ID inside one category."},
    {"duplicate_person_id_in_db",
     "person_id \"{detail}\" is already used by Record ID {other_id} in the same category. Two "
     "people can't share a Person ID inside one category."},
};
// Catches a kind added at the end without its text. It checks the count alone, so the order of the
// two lists must be kept by hand.
static_assert(std::size(kErrorTexts) == size_t(CsvErrorKind::DuplicatePersonIdInDb) + 1);

}  // namespace

std::optional<PackedTexts::Ends> PackedTexts::add(const CsvTexts& texts) {
  // The total is checked before anything is appended, so a refused entry leaves the buffer and the
  // earlier ends as they were.
  size_t total = text_.size();
  for (auto t : texts) total += t.size();
  if (total > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  Ends ends{};
  for (size_t k = 0; k < texts.size(); ++k) {
    // Into an empty buffer, "ab", "c", "", "d", "" give the ends 2, 3, 3, 4, 4.
    text_ += texts[k];
    ends[k] = static_cast<uint32_t>(text_.size());
  }
  return ends;
}

// Each text runs from the previous end to its own, so two equal ends mean an empty text. A later
// add may move the buffer and leave these views dangling.
CsvTexts PackedTexts::at(const Ends* before, const Ends& ends) const {
  CsvTexts out;
  uint32_t start = before ? before->back() : 0;
  for (size_t k = 0; k < ends.size(); ++k) {
    out[k] = std::string_view(text_).substr(start, ends[k] - start);
    start = ends[k];
  }
  return out;
}

void CsvImportRows::reserve(size_t rows, size_t text_bytes) {
  rows_.reserve(rows);
  texts_.reserve(text_bytes);
}

void CsvImportRows::add(std::optional<int64_t> record_id, const CsvTexts& texts, bool is_staff,
                        uint64_t csv_row) {
  // The reader's cap keeps a file's texts and records far below the packed widths.
  rows_.push_back({record_id.value_or(0), *texts_.add(texts), static_cast<uint32_t>(csv_row),
                   record_id.has_value(), is_staff});
}

CsvImportRow CsvImportRows::operator[](size_t i) const {
  const Packed& p = rows_[i];
  CsvTexts t = texts_.at(i > 0 ? &rows_[i - 1].ends : nullptr, p.ends);
  CsvImportRow row;
  // An absent ID is packed as 0, so the flag is what tells it from a real Record ID of 0.
  if (p.has_record_id) row.record_id = p.record_id;
  row.person_id = t[0];
  row.display_name = t[1];
  row.grade_or_year = t[2];
  row.team_or_group = t[3];
  row.jersey_number = t[4];
  row.is_staff = p.is_staff;
  row.csv_row = p.csv_row;
  return row;
}

void CsvImportErrors::add(CsvErrorKind kind, std::optional<int64_t> record_id, uint64_t csv_row,
                          std::string_view detail, int64_t other_id, uint64_t other_row) {
  // The detail goes in first, so the buffer's new size is this error's end. An error without a
  // detail repeats the end before it and reads back as an empty text.
  details_ += detail;
  errors_.push_back({record_id.value_or(0), other_id, static_cast<uint32_t>(csv_row),
                     static_cast<uint32_t>(other_row), static_cast<uint32_t>(details_.size()), kind,
                     record_id.has_value()});
}

size_t CsvImportErrors::without_record_id() const {
  size_t n = 0;
  for (const auto& e : errors_) n += !e.has_record_id;
  return n;
}

CsvImportError CsvImportErrors::operator[](size_t i) const {
  const Packed& p = errors_[i];
  const uint32_t start = i > 0 ? errors_[i - 1].detail_end : 0;
  const std::string_view detail = std::string_view(details_).substr(start, p.detail_end - start);
  // The kind is the index into the table, and its message is a format string chosen at run time.
  const auto& [kind, message] = kErrorTexts[static_cast<size_t>(p.kind)];
  CsvImportError e;
  if (p.has_record_id) e.record_id = p.record_id;
  e.csv_row = p.csv_row;
  e.kind = kind;
  // All four arguments are passed by name, and a message uses the ones it mentions. Braces inside
  // the detail are printed as they are, because it is an argument and not part of the format.
  e.message =
      fmt::format(fmt::runtime(message), fmt::arg("detail", detail), fmt::arg("id", p.record_id),
                  fmt::arg("other_row", p.other_row), fmt::arg("other_id", p.other_id));
  return e;
}

}  // namespace quillmar::commands
