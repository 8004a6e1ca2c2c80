#pragma once
// Column readers that refuse a value of another storage class, as a typed row read would: an
// integer column holding TEXT, or NULL where the column must hold a value, fails the row with
// "Invalid column type Text at index: 3, name: port".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "db/sqlite.h"

namespace quillmar::db {

// "Integer", "Real", "Text", "Blob" or "Null".
std::string_view storage_type_name(int type);

class RowReader {
 public:
  explicit RowReader(const Statement& row) : row_(row) {}

  // The first refused column, if any; later reads keep it.
  std::optional<Error> error;

  int64_t integer(int i) { return opt_integer(i, false).value_or(0); }
  std::optional<int64_t> opt_integer(int i, bool nullable = true);
  // A flag: any non-zero integer is true.
  bool flag(int i) { return integer(i) != 0; }
  std::string text(int i) { return opt_text(i, false).value_or(std::string()); }
  std::optional<std::string> opt_text(int i, bool nullable = true);

 private:
  void bad(int i, int type);
  const Statement& row_;
};

}  // namespace quillmar::db
