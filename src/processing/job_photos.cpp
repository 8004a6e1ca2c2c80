/*
 * Reads and inserts job photo rows. Both lookups go through query_job_photo, which runs the
 * statement and maps the row with read_job_photo_row, and an insert ends in the lookup by id. The
 * functions work on the caller's connection and open no transaction themselves.
 */
#include "processing/job_photos.h"

#include <fmt/format.h>

#include "db/row_reader.h"

namespace quillmar::processing {

// The indexes 0 to 11 follow the order of JOB_PHOTO_COLUMNS, so both must change together. The
// reader keeps a failure in its error field, which is tested once after the last column, before
// the half-filled photo could be returned.
Result<JobPhoto> read_job_photo_row(const db::Statement& row) {
  db::RowReader r(row);
  JobPhoto p;
  p.id = r.integer(0);
  p.job_id = r.integer(1);
  p.file_path = r.text(2);
  p.file_hash = r.opt_text(3);
  p.detected_subject_id = r.opt_integer(4);
  p.match_confidence = r.opt_real(5);
  p.stamped_values = r.opt_text(6);
  p.status = r.text(7);
  p.error_message = r.opt_text(8);
  p.processed_at = r.opt_text(9);
  p.ocr_miss_visible_jersey = r.flag(10);
  p.excluded_from_calibration = r.flag(11);
  if (r.error) return fail(*r.error);
  return p;
}

namespace {

// One optional row through read_job_photo_row; a mapping failure is the query's failure.
template <class... Args>
Result<std::optional<JobPhoto>> query_job_photo(db::Connection& conn, const std::string& sql,
                                                Args&&... args) {
  // Two layers come back: the optional says whether a row matched, and the Result inside it
  // whether that row could be mapped.
  auto row = QTRY(conn.query_optional(
      sql, [](db::Statement& s) { return read_job_photo_row(s); }, std::forward<Args>(args)...));
  if (!row) return std::optional<JobPhoto>();
  if (!*row) return fail(row->error());
  return std::optional<JobPhoto>(std::move(**row));
}

}  // namespace

Result<std::optional<JobPhoto>> find_job_photo(db::Connection& conn, int64_t job_id,
                                               const std::string& file_path) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM job_photos WHERE job_id = ?1 AND file_path = ?2", JOB_PHOTO_COLUMNS);
  return query_job_photo(conn, sql, job_id, file_path);
}

Result<std::optional<JobPhoto>> get_job_photo(db::Connection& conn, int64_t id) {
  static const std::string sql =
      fmt::format("SELECT {} FROM job_photos WHERE id = ?1", JOB_PHOTO_COLUMNS);
  return query_job_photo(conn, sql, id);
}

Result<JobPhoto> insert_job_photo(db::Connection& conn, int64_t job_id,
                                  const std::string& file_path, const std::string& file_hash) {
  QTRY_VOID(
      conn.exec_params("INSERT INTO job_photos (job_id, file_path, file_hash) VALUES (?1, ?2, ?3)",
                       job_id, file_path, file_hash));
  // The new id belongs to this connection, so it must be read before another insert runs on it.
  // Reading back also picks up the columns that the insert leaves to the table.
  auto row = QTRY(get_job_photo(conn, conn.last_insert_rowid()));
  if (!row) return fail("photo not found after insert");
  return std::move(*row);
}

}  // namespace quillmar::processing
