#include "db/pool.h"

#include "core/log.h"

namespace quillmar::db {

ConnectionGuard::~ConnectionGuard() {
  if (!lock_.owns_lock() || conn_->autocommit()) return;
  LOG_WARN("quillmar_desktop_lib::db", "connection released inside a transaction; rolling back");
  (void)conn_->exec("ROLLBACK");
}

DbPool::DbPool(Connection writer, std::array<Connection, kReaderCount> readers)
    : writer_(std::move(writer)), readers_(std::move(readers)) {}

ConnectionGuard DbPool::writer() {
  return ConnectionGuard(std::unique_lock(writer_mutex_), writer_, -1);
}

ConnectionGuard DbPool::reader() {
  for (size_t i = 0; i < kReaderCount; ++i) {
    std::unique_lock lock(reader_mutexes_[i], std::try_to_lock);
    if (lock.owns_lock()) return ConnectionGuard(std::move(lock), readers_[i], static_cast<int>(i));
  }
  return ConnectionGuard(std::unique_lock(reader_mutexes_[0]), readers_[0], 0);
}

void DbPool::run_beside(std::function<void(std::stop_token)> work) {
  beside_ = std::jthread(std::move(work));
}

}  // namespace quillmar::db
