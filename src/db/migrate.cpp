/*
 * Brings a database up to the version given by the number of steps, running the missing steps and
 * recording the new version in the same transaction, so that both are committed together or not at
 * all.
 */
#include "db/migrate.h"

#include <fmt/format.h>

#include "db/transaction.h"

namespace quillmar::db {

Result<int> read_user_version(Connection& conn) {
  auto v = QTRY(conn.query_one("PRAGMA user_version", [](Statement& s) { return s.int64(0); }));
  return static_cast<int>(v);
}

Error newer_schema_error(int found, int known) {
  return Error(fmt::format(
      "database schema version {} is newer than this program supports (version {})", found, known));
}

Result<int> migrate(Connection& conn, std::span<const std::string_view> steps) {
  const int current = QTRY(read_user_version(conn));
  const int target = static_cast<int>(steps.size());
  if (current == target) return 0;
  if (current > target) return fail(newer_schema_error(current, target));

  Transaction tx = QTRY(Transaction::begin(conn));
  // At version 38 with 41 steps, n runs from 39 to 41, using elements 38 to 40, and the answer is
  // 3.
  for (int n = current + 1; n <= target; ++n) {
    std::string_view sql = steps[static_cast<size_t>(n - 1)];
    if (auto done = conn.exec(sql); !done)
      return fail(
          fmt::format("migration step {} failed: {}; SQL: {}", n, done.error().chain(), sql));
  }
  QTRY_VOID(conn.exec(fmt::format("PRAGMA user_version = {}", target)));
  QTRY_VOID(tx.commit());
  return target - current;
}

}  // namespace quillmar::db
