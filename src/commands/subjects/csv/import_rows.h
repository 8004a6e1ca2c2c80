#pragma once
// The rows and row errors of a subject CSV file, held packed: a file of a few hundred thousand
// short rows would otherwise cost several times its text in strings and their headers.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::commands {

// The five text columns after the Record ID, in file order.
inline constexpr std::array<std::string_view, 5> kTextColumns = {
    "person_id", "display_name", "grade_or_year", "team_or_group", "jersey_number"};

using CsvTexts = std::array<std::string_view, kTextColumns.size()>;

// Texts of five per entry laid end to end in one buffer: an entry keeps where each of its
// texts ends, and its first starts where the entry before it ended.
class PackedTexts {
 public:
  using Ends = std::array<uint32_t, kTextColumns.size()>;

  void reserve(size_t bytes) { text_.reserve(bytes); }
  // None when the buffer would pass the 4 GiB its ends can name.
  std::optional<Ends> add(const CsvTexts& texts);
  // The texts of the entry with `ends`, after the entry with `before` (none for the first).
  CsvTexts at(const Ends* before, const Ends& ends) const;

 private:
  std::string text_;
};

// One data row the reader accepted; texts are trimmed, a missing cell is empty. The texts
// point into the rows they were read from.
struct CsvImportRow {
  std::optional<int64_t> record_id;
  std::string_view person_id;
  std::string_view display_name;
  std::string_view grade_or_year;
  std::string_view team_or_group;
  std::string_view jersey_number;
  bool is_staff = false;
  uint64_t csv_row = 0;

  CsvTexts texts() const {
    return {person_id, display_name, grade_or_year, team_or_group, jersey_number};
  }
};

class CsvImportRows {
 public:
  void reserve(size_t rows, size_t text_bytes);
  void add(std::optional<int64_t> record_id, const CsvTexts& texts, bool is_staff,
           uint64_t csv_row);

  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  CsvImportRow operator[](size_t i) const;
  std::optional<int64_t> record_id(size_t i) const {
    return rows_[i].has_record_id ? std::optional<int64_t>(rows_[i].record_id) : std::nullopt;
  }

  class Iterator {
   public:
    Iterator(const CsvImportRows& rows, size_t i) : rows_(&rows), i_(i) {}
    CsvImportRow operator*() const { return (*rows_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return i_ == other.i_; }

   private:
    const CsvImportRows* rows_;
    size_t i_;
  };
  Iterator begin() const { return {*this, 0}; }
  Iterator end() const { return {*this, rows_.size()}; }

 private:
  struct Packed {
    int64_t record_id;
    PackedTexts::Ends ends;
    uint32_t csv_row;  // a file under 4 GiB holds fewer records
    bool has_record_id;
    bool is_staff;
  };
  PackedTexts texts_;
  std::vector<Packed> rows_;
};

// What a row error says, each with its own message.
enum class CsvErrorKind : uint8_t {
  ParseError,
  InvalidRecordId,
  InvalidBool,
  MissingRecordId,
  DuplicateRecordId,
  RecordNotFound,
  BlankPersonId,
  BlankDisplayName,
  DuplicatePersonIdInCsv,
  DuplicatePersonIdInDb,
};

struct CsvImportError {
  std::optional<int64_t> record_id;
  std::string_view kind;
  std::string message;
  uint64_t csv_row = 0;
};

// Row errors in the order they were found; each message is written when it is asked for.
class CsvImportErrors {
 public:
  // `detail` is the text the message quotes (the parse failure, the cell, the Person ID);
  // `other_id` and `other_row` name the row or subject it clashes with.
  void add(CsvErrorKind kind, std::optional<int64_t> record_id, uint64_t csv_row,
           std::string_view detail = {}, int64_t other_id = 0, uint64_t other_row = 0);

  size_t size() const { return errors_.size(); }
  bool empty() const { return errors_.empty(); }
  CsvImportError operator[](size_t i) const;
  size_t without_record_id() const;
  size_t detail_bytes() const { return details_.size(); }

 private:
  struct Packed {
    int64_t record_id;
    int64_t other_id;
    uint32_t csv_row;
    uint32_t other_row;
    uint32_t detail_end;
    CsvErrorKind kind;
    bool has_record_id;
  };
  std::string details_;
  std::vector<Packed> errors_;
};

}  // namespace quillmar::commands
