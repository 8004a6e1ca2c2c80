/*
 * Reads the columns of one row, checking each storage class before SQLite can convert the value. A
 * refusal is kept in the reader's error field and answers an empty optional, the same as a
 * permitted NULL, so a row's values count only once finish has found no error.
 */
#include "db/row_reader.h"

#include <fmt/format.h>
#include <sqlite3.h>

namespace quillmar::db {

std::string_view storage_type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

std::optional<int64_t> RowReader::opt_integer(int i, bool nullable) {
  int t = static_cast<int>(row_.column_type(i));
  if (t == SQLITE_NULL && nullable) return std::nullopt;
  if (t != SQLITE_INTEGER) {
    bad(i, t);
    return std::nullopt;
  }
  return row_.int64(i);
}

std::optional<double> RowReader::opt_real(int i, bool nullable) {
  int t = static_cast<int>(row_.column_type(i));
  if (t == SQLITE_NULL && nullable) return std::nullopt;
  // An integer 3 is read as 3.0 here, whereas opt_integer refuses a stored 3.0.
  if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) {
    bad(i, t);
    return std::nullopt;
  }
  return row_.dbl(i);
}

std::optional<std::string> RowReader::opt_text(int i, bool nullable) {
  int t = static_cast<int>(row_.column_type(i));
  if (t == SQLITE_NULL && nullable) return std::nullopt;
  if (t != SQLITE_TEXT) {
    bad(i, t);
    return std::nullopt;
  }
  return row_.text(i);
}

std::optional<Blob> RowReader::opt_blob(int i, bool nullable) {
  int t = static_cast<int>(row_.column_type(i));
  if (t == SQLITE_NULL && nullable) return std::nullopt;
  if (t != SQLITE_BLOB) {
    bad(i, t);
    return std::nullopt;
  }
  return row_.blob(i);
}

void RowReader::bad(int i, int type) {
  // Later refusals leave the first message in place, so the error names the first bad column in
  // reading order.
  if (error) return;
  error = Error(fmt::format("Invalid column type {} at index: {}, name: {}",
                            storage_type_name(type), i, row_.column_name(i)));
}

}  // namespace quillmar::db
