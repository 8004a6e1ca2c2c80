#pragma once
// Column readers that refuse a value of another storage class, as a typed row read would: an
// integer column holding TEXT, or NULL where the column must hold a value, fails the row with
// "Invalid column type Text at index: 3, name: port".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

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
  // A real; an integer value is taken as a real too.
  std::optional<double> opt_real(int i, bool nullable = true);
  std::string text(int i) { return opt_text(i, false).value_or(std::string()); }
  std::optional<std::string> opt_text(int i, bool nullable = true);
  Blob blob(int i) { return opt_blob(i, false).value_or(Blob()); }
  std::optional<Blob> opt_blob(int i, bool nullable = true);

  // The value read so far, or the first refused column.
  template <class T>
  Result<T> finish(T value) {
    if (error) return fail(std::move(*error));
    return value;
  }

 private:
  void bad(int i, int type);
  const Statement& row_;
};

// Steps `st` to the end, mapping each row with `read(const Statement&) -> Result<T>`; the
// first failing row fails the whole list. The statement is reset on every path.
template <class F>
auto collect_rows(Statement& st, F&& read)
    -> Result<std::vector<typename std::invoke_result_t<F, const Statement&>::value_type>> {
  using T = typename std::invoke_result_t<F, const Statement&>::value_type;
  std::vector<T> out;
  for (;;) {
    auto more = st.step();
    if (!more) {
      st.reset();
      return fail(std::move(more).error());
    }
    if (!*more) break;
    auto row = read(static_cast<const Statement&>(st));
    if (!row) {
      st.reset();
      return fail(std::move(row).error());
    }
    out.push_back(std::move(*row));
  }
  st.reset();
  return out;
}

// One row mapped by `read`, or none when the statement yields no row.
template <class F>
auto first_row(Statement& st, F&& read)
    -> Result<std::optional<typename std::invoke_result_t<F, const Statement&>::value_type>> {
  using T = typename std::invoke_result_t<F, const Statement&>::value_type;
  auto more = st.step();
  std::optional<T> out;
  if (!more) {
    st.reset();
    return fail(std::move(more).error());
  }
  if (*more) {
    auto row = read(static_cast<const Statement&>(st));
    if (!row) {
      st.reset();
      return fail(std::move(row).error());
    }
    out = std::move(*row);
  }
  st.reset();
  return out;
}

}  // namespace quillmar::db
