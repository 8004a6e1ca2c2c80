#pragma once
// The schema's migration sequence: numbered SQL steps, applied in one deferred transaction,
// with SQLite's user_version counting the steps applied.

#include <span>
#include <string_view>

#include "core/error.h"
#include "db/sqlite.h"

namespace quillmar::db {

// The steps in order; step N is element N-1.
std::span<const std::string_view> migration_steps();

Result<int> read_user_version(Connection& conn);

// Applies every step after the database's user_version in one BEGIN DEFERRED transaction and
// sets user_version to the number of steps. A database newer than `steps` is refused untouched;
// a failing step rolls the whole run back. Answers the number of steps applied.
Result<int> migrate(Connection& conn, std::span<const std::string_view> steps);
inline Result<int> migrate(Connection& conn) {
  return migrate(conn, migration_steps());
}

// The error for a database whose user_version is above what this program knows.
Error newer_schema_error(int found, int known);

}  // namespace quillmar::db
