#include "db/transaction.h"

#include <sqlite3.h>

namespace quillmar::db {

Result<Transaction> Transaction::begin(Connection& conn) {
  QTRY_VOID(conn.exec("BEGIN DEFERRED"));
  return Transaction(conn);
}

Status Transaction::commit() {
  if (!conn_) return fail("transaction already ended");
  auto done = conn_->exec("COMMIT");
  if (!done) {
    rollback();
    return done;
  }
  conn_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (!conn_) return;
  // SQLite may already have rolled back on its own (for example after SQLITE_FULL).
  if (!conn_->autocommit()) (void)conn_->exec("ROLLBACK");
  conn_ = nullptr;
}

}  // namespace quillmar::db
