/*
 * Decides what each row of a read file would do to the stored subjects, without changing them. The
 * first pass takes rows in file order, turns unusable ones into errors, counts those equal to
 * their subject and records the rest as changes with a copy of the stored values. The second pass
 * looks at changes with a new Person ID and marks clashing ones as refused. Errors are appended to
 * the reader's own, so the list runs by stage and not strictly by file row. A database failure in
 * either pass ends the whole check.
 */
#include "commands/subjects/csv/preview_check.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "commands/subjects/subjects.h"

namespace quillmar::commands {

namespace {

// COALESCE turns a missing category into 0, as the changes do with value_or(0); a plain comparison
// with NULL would match nothing. The last condition keeps a subject from clashing with itself.
constexpr std::string_view kPersonIdHolder =
    "SELECT id FROM subjects WHERE organization_id = ?1 AND COALESCE(category_id, 0) = ?2 AND "
    "COALESCE(subcategory_id, 0) = ?3 AND external_id = ?4 AND id != ?5 LIMIT 1";

// For each row, whether an earlier row carries its Record ID.
std::vector<bool> repeated_record_ids(const CsvImportRows& rows) {
  std::vector<uint32_t> order;
  order.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows.record_id(i)) order.push_back(static_cast<uint32_t>(i));
  // The index breaks ties, so rows sharing an ID stay in file order and the earliest is not
  // marked. IDs 7, 3, 7 sort to the indexes 1, 0, 2, and row index 2 is marked.
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return std::pair(*rows.record_id(a), a) < std::pair(*rows.record_id(b), b);
  });
  std::vector<bool> repeated(rows.size());
  for (size_t k = 1; k < order.size(); ++k)
    if (rows.record_id(order[k]) == rows.record_id(order[k - 1])) repeated[order[k]] = true;
  return repeated;
}

}  // namespace

int64_t CsvPreview::total_rows() const {
  int64_t with_record_id = 0;
  for (size_t i = 0; i < file_.rows.size(); ++i)
    with_record_id += file_.rows.record_id(i).has_value();
  // A row that lacks an ID is counted through its missing-ID error, and is left out of the first
  // sum so that it does not count twice.
  return with_record_id + static_cast<int64_t>(file_.errors.without_record_id());
}

// Each change has one entry in current_, added in the same step, so the change before it supplies
// the start. Refused changes are flagged and not erased because erasing would break this chain.
CsvTexts CsvPreview::stored_texts(size_t c) const {
  return current_.at(c > 0 ? &changes_[c - 1].current : nullptr, changes_[c].current);
}

CsvChangedRow CsvPreview::changed_row(size_t c) const {
  const CsvImportRow row = file_.rows[changes_[c].row];
  // The Record ID can be read without a test, as a row without one does not become a change.
  return {
      *row.record_id, row.csv_row, {stored_texts(c), changes_[c].current_is_staff}, values_of(row)};
}

Result<CsvPreview> check_subject_csv(db::DbPool& pool, SubjectCsvFile file) {
  CsvPreview out;
  out.file_ = std::move(file);
  // Both references are taken after the move, so they name the file that the preview owns.
  const CsvImportRows& rows = out.file_.rows;
  CsvImportErrors& errors = out.file_.errors;
  {
    const std::vector<bool> repeated = repeated_record_ids(rows);
    auto w = pool.writer();
    for (size_t i = 0; i < rows.size(); ++i) {
      const CsvImportRow row = rows[i];
      if (!row.record_id) {
        errors.add(CsvErrorKind::MissingRecordId, std::nullopt, row.csv_row);
        continue;
      }
      const int64_t id = *row.record_id;
      // The first row with the ID goes on through the checks as usual; just the later ones are
      // refused.
      if (repeated[i]) {
        errors.add(CsvErrorKind::DuplicateRecordId, id, row.csv_row);
        continue;
      }
      auto subject = QTRY(get_subject(*w, id));
      if (!subject) {
        errors.add(CsvErrorKind::RecordNotFound, id, row.csv_row);
        continue;
      }
      if (row.person_id.empty()) {
        errors.add(CsvErrorKind::BlankPersonId, id, row.csv_row);
        continue;
      }
      if (row.display_name.empty()) {
        errors.add(CsvErrorKind::BlankDisplayName, id, row.csv_row);
        continue;
      }
      const CsvSubjectValues current = values_of(*subject);
      if (current == values_of(row)) {
        ++out.unchanged_;
        continue;
      }
      // The stored texts are copied because the subject they point into is gone after this turn of
      // the loop.
      auto ends = out.current_.add(current.texts);
      if (!ends) return fail("the stored values of the changed rows are too large to preview");
      out.changes_.push_back({static_cast<uint32_t>(i), *ends, subject->organization_id,
                              subject->category_id.value_or(0), subject->subcategory_id.value_or(0),
                              current.is_staff, false});
    }
  }

  // A new Person ID must stay unique within its organization, category and subcategory: among
  // the file's rows first, then against the stored subjects.
  using Key = std::tuple<int64_t, int64_t, int64_t, std::string_view>;
  // The keys hold views into the file's rows, which stay unaltered during this pass.
  std::map<Key, size_t> claimed;
  for (size_t c = 0; c < out.changes_.size(); ++c) {
    CsvPreview::Change& ch = out.changes_[c];
    const CsvImportRow row = rows[ch.row];
    // A row that keeps its Person ID claims nothing here; another row that wants the same ID meets
    // it in the stored subjects instead.
    if (row.person_id == out.stored_texts(c)[0]) continue;
    Key key{ch.organization_id, ch.category_id, ch.subcategory_id, row.person_id};
    // The first claim stays in the map even if the database check then refuses it, so later rows
    // with the same key are reported against that row.
    auto [slot, fresh] = claimed.emplace(key, c);
    if (!fresh) {
      const CsvImportRow first = rows[out.changes_[slot->second].row];
      errors.add(CsvErrorKind::DuplicatePersonIdInCsv, row.record_id, row.csv_row, row.person_id,
                 *first.record_id, first.csv_row);
      ch.refused = true;
      continue;
    }
    std::optional<int64_t> holder;
    {
      auto w = pool.writer();
      // The query sees the values stored before the import. If two subjects of one category swap
      // their Person IDs, each finds the other as holder and both rows are refused.
      holder = QTRY(w->query_optional(
          kPersonIdHolder, [](db::Statement& st) { return st.int64(0); }, ch.organization_id,
          ch.category_id, ch.subcategory_id, row.person_id, *row.record_id));
    }
    if (holder) {
      errors.add(CsvErrorKind::DuplicatePersonIdInDb, row.record_id, row.csv_row, row.person_id,
                 *holder);
      ch.refused = true;
    }
  }
  out.changed_count_ = static_cast<size_t>(std::count_if(
      out.changes_.begin(), out.changes_.end(), [](const auto& ch) { return !ch.refused; }));
  return out;
}

}  // namespace quillmar::commands
