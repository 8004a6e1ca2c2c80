#pragma once
// A statement built from fixed text pieces and an ordered list of typed values bound to its
// anonymous "?" placeholders; no value the page sends is ever written into the text.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "db/sqlite.h"

namespace quillmar::db {

class AssembledQuery {
 public:
  using Value = std::variant<int64_t, std::string>;

  explicit AssembledQuery(std::string_view head) : sql_(head) {}

  // A fixed piece holding no placeholder.
  AssembledQuery& text(std::string_view piece);
  // A fixed piece holding one "?" and the value it takes.
  AssembledQuery& with(std::string_view piece, Value value);
  // `head` then one "?" per value, comma-separated, then ")". Nothing when `values` is empty.
  AssembledQuery& in_list(std::string_view head, const std::vector<std::string>& values);

  const std::string& sql() const { return sql_; }
  const std::vector<Value>& values() const { return values_; }

  // A fresh statement (never the connection's cache) with every value bound in order.
  Result<db::Statement> prepare(db::Connection& conn) const;

 private:
  std::string sql_;
  std::vector<Value> values_;
};

}  // namespace quillmar::db
