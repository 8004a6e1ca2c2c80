#pragma once
// A deferred transaction on a held connection: COMMIT on commit(), ROLLBACK otherwise.

#include "core/error.h"
#include "db/sqlite.h"

namespace quillmar::db {

class Transaction {
 public:
  // Runs "BEGIN DEFERRED".
  static Result<Transaction> begin(Connection& conn);

  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction() { rollback(); }

  // Runs "COMMIT"; a failed commit rolls back.
  Status commit();
  // Runs "ROLLBACK" unless already ended. Safe to call more than once.
  void rollback();

 private:
  explicit Transaction(Connection& conn) : conn_(&conn) {}
  Connection* conn_;
};

}  // namespace quillmar::db
