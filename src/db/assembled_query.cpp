/*
 * Grows the SQL text and the value list side by side, so that the nth "?" in the text takes
 * values_[n-1] when prepare() binds them.
 */
#include "db/assembled_query.h"

namespace quillmar::db {

AssembledQuery& AssembledQuery::text(std::string_view piece) {
  sql_ += piece;
  return *this;
}

AssembledQuery& AssembledQuery::with(std::string_view piece, Value value) {
  sql_ += piece;
  values_.push_back(std::move(value));
  return *this;
}

AssembledQuery& AssembledQuery::in_list(std::string_view head,
                                        const std::vector<std::string>& values) {
  if (values.empty()) return *this;
  sql_ += head;
  for (size_t i = 0; i < values.size(); ++i) {
    sql_ += i == 0 ? "?" : ",?";
    values_.emplace_back(values[i]);
  }
  // `head` must bring the opening parenthesis: "AND id IN (" with two values becomes "AND id IN
  // (?,?)".
  sql_ += ")";
  return *this;
}

Result<db::Statement> AssembledQuery::prepare(db::Connection& conn) const {
  auto st = QTRY(conn.prepare(sql_));
  for (size_t i = 0; i < values_.size(); ++i)
    std::visit([&](const auto& v) { st.bind(int(i) + 1, v); }, values_[i]);
  return st;
}

}  // namespace quillmar::db
