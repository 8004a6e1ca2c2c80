/*
 * Hands out the pool's connections as guards that carry the held mutex, and runs background work
 * on two threads. The writer is waited for, while the readers are tried in turn before any wait.
 * The helper thread starts with the first job given to it, and aside_mutex_ guards its busy flag
 * and job slot.
 */
#include "db/pool.h"

#include "core/log.h"

namespace quillmar::db {

ConnectionGuard::~ConnectionGuard() {
  // A moved-from guard has lost the lock but still holds the connection's address, so ownership is
  // tested before the connection is touched.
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
  if (auto free = free_reader()) return std::move(*free);
  return ConnectionGuard(std::unique_lock(reader_mutexes_[0]), readers_[0], 0);
}

std::optional<ConnectionGuard> DbPool::free_reader() {
  for (size_t i = 0; i < kReaderCount; ++i) {
    std::unique_lock lock(reader_mutexes_[i], std::try_to_lock);
    if (lock.owns_lock()) return ConnectionGuard(std::move(lock), readers_[i], static_cast<int>(i));
  }
  return std::nullopt;
}

bool DbPool::try_run_aside(std::function<void()> job) {
  std::lock_guard lock(aside_mutex_);
  if (aside_busy_) return false;
  if (!aside_.joinable()) {
    aside_ = std::jthread([this](std::stop_token stop) {
      std::unique_lock lock(aside_mutex_);
      // A stop request does not drop a queued job: the wait answers the predicate, so the loop
      // runs that job before it ends.
      while (aside_wake_.wait(lock, stop, [this] { return static_cast<bool>(aside_job_); })) {
        auto work = std::exchange(aside_job_, nullptr);
        lock.unlock();
        work();
        work = nullptr;  // what the job holds goes before it counts as done
        lock.lock();
        aside_busy_ = false;
      }
    });
  }
  aside_busy_ = true;
  aside_job_ = std::move(job);
  aside_wake_.notify_one();
  return true;
}

void DbPool::run_beside(std::function<void(std::stop_token)> work) {
  beside_ = std::jthread(std::move(work));
}

}  // namespace quillmar::db
