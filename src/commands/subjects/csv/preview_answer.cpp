/*
 * Streams a checked preview into one JSON text: the changed rows, then the errors, then the
 * summary counts. The punctuation and keys are written by hand as raw text, while values go
 * through the typed writers. Field order and commas here are thus the output format itself, and
 * each helper must close the object it opens. Each row's list of changes is worked out during
 * writing and is not stored in the preview.
 */
#include "commands/subjects/csv/preview_answer.h"

#include "commands/answer_text.h"

namespace quillmar::commands {

namespace {

// What comes before each value of a row's "current" and "proposed".
const std::array<std::string, kTextColumns.size()> kValueKeys = [] {
  // The first key also opens the object, as in {"person_id":, and the later ones start with a
  // comma. write_values closes the object after is_staff.
  std::array<std::string, kTextColumns.size()> keys;
  for (size_t k = 0; k < keys.size(); ++k)
    keys[k] = std::string(k == 0 ? "{\"" : ",\"") + std::string(kTextColumns[k]) + "\":";
  return keys;
}();

void write_values(AnswerText& out, const CsvSubjectValues& v) {
  for (size_t k = 0; k < kTextColumns.size(); ++k) {
    out.raw(kValueKeys[k]);
    out.string(v.texts[k]);
  }
  out.raw(",\"is_staff\":");
  out.boolean(v.is_staff);
  out.raw("}");
}

void write_changed_row(AnswerText& out, const CsvChangedRow& row) {
  out.raw("{\"record_id\":");
  out.integer(row.record_id);
  out.raw(",\"csv_row\":");
  out.integer(row.csv_row);
  out.raw(",\"changes\":[");
  bool first = true;
  // This list has at least one entry for a row from check_subject_csv, which drops rows equal to
  // the stored subject.
  for (const auto& ch : compare_values(row.current, row.proposed)) {
    out.raw(first ? "{\"field\":" : ",{\"field\":");
    first = false;
    out.string(ch.field);
    out.raw(",\"from\":");
    out.string(ch.from);
    out.raw(",\"to\":");
    out.string(ch.to);
    out.raw("}");
  }
  out.raw("],\"current\":");
  write_values(out, row.current);
  out.raw(",\"proposed\":");
  write_values(out, row.proposed);
  out.raw("}");
}

void write_error(AnswerText& out, const CsvImportError& e) {
  out.raw("{\"csv_row\":");
  out.integer(e.csv_row);
  out.raw(",\"record_id\":");
  // An error without a Record ID gets an explicit null, so the key is present in both cases.
  if (e.record_id)
    out.integer(*e.record_id);
  else
    out.raw("null");
  out.raw(",\"kind\":");
  out.string(e.kind);
  out.raw(",\"message\":");
  out.string(e.message);
  out.raw("}");
}

// About the most text the answer takes: every key of every row and error, each row's texts
// twice (as values and as changes), each error's longest message.
size_t answer_room(const CsvPreview& preview) {
  // A row whose texts total 10 bytes stored and 12 proposed adds 640 + 2 * 22 = 684.
  size_t room = 256;
  preview.for_each_changed([&](const CsvChangedRow& row) {
    room += 640;
    for (size_t k = 0; k < kTextColumns.size(); ++k)
      room += 2 * (row.current.texts[k].size() + row.proposed.texts[k].size());
  });
  return room + preview.errors().size() * 320 + 2 * preview.errors().detail_bytes();
}

}  // namespace

Result<RawJson> write_subject_csv_preview(const CsvPreview& preview) {
  AnswerText out(answer_room(preview));
  out.raw("{\"valid_rows\":[");
  // Rows arrive through a callback without an index, so a flag decides on the comma.
  bool first = true;
  preview.for_each_changed([&](const CsvChangedRow& row) {
    if (!first) out.raw(",");
    first = false;
    write_changed_row(out, row);
  });
  out.raw("],\"errors\":[");
  for (size_t i = 0; i < preview.errors().size(); ++i) {
    if (i > 0) out.raw(",");
    write_error(out, preview.errors()[i]);
  }
  out.raw("],\"summary\":{\"total_rows\":");
  out.integer(preview.total_rows());
  out.raw(",\"changes\":");
  out.integer(uint64_t(preview.changed_count()));
  out.raw(",\"unchanged\":");
  out.integer(preview.unchanged());
  out.raw(",\"errors\":");
  out.integer(uint64_t(preview.errors().size()));
  out.raw("}}");
  return std::move(out).finish();
}

}  // namespace quillmar::commands
