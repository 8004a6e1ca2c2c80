#pragma once
// What an import of a subject CSV file would do: each row checked against the stored subjects,
// the result held packed for the preview's answer.

#include <cstdint>
#include <vector>

#include "commands/subjects/csv/file_format.h"
#include "core/error.h"
#include "db/pool.h"

namespace quillmar::commands {

// A row the import would change, as the answer shows it.
struct CsvChangedRow {
  int64_t record_id = 0;
  uint64_t csv_row = 0;
  CsvSubjectValues current;
  CsvSubjectValues proposed;
};

class CsvPreview {
 public:
  // The rows that would change, in file order; the views live as long as the preview.
  size_t changed_count() const { return changed_count_; }
  template <class F>
  void for_each_changed(F&& f) const {
    for (size_t c = 0; c < changes_.size(); ++c)
      if (!changes_[c].refused) f(changed_row(c));
  }
  // Every row error: the reader's, then the walk's in file order, then the Person ID clashes.
  const CsvImportErrors& errors() const { return file_.errors; }
  int64_t unchanged() const { return unchanged_; }
  // The rows with a Record ID and the errors without one.
  int64_t total_rows() const;

 private:
  friend Result<CsvPreview> check_subject_csv(db::DbPool& pool, SubjectCsvFile file);

  struct Change {
    uint32_t row;               // in the file's rows
    PackedTexts::Ends current;  // the stored values, in current_
    int64_t organization_id;    // with the two below, the scope a Person ID is unique in
    int64_t category_id;        // 0 for none
    int64_t subcategory_id;     // 0 for none
    bool current_is_staff;
    bool refused;  // its new Person ID clashes
  };
  CsvChangedRow changed_row(size_t c) const;
  CsvTexts stored_texts(size_t c) const;

  SubjectCsvFile file_;
  std::vector<Change> changes_;
  PackedTexts current_;
  size_t changed_count_ = 0;
  int64_t unchanged_ = 0;
};

// Checks every row of `file` against the stored subjects; writes nothing.
Result<CsvPreview> check_subject_csv(db::DbPool& pool, SubjectCsvFile file);

}  // namespace quillmar::commands
