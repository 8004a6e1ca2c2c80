#pragma once
// The connection pool: one writer and four read-only connections to the one database file,
// each behind its own mutex. A connection is only used by the thread holding its mutex.

#include <array>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "core/error.h"
#include "db/catalog_answer_cache.h"
#include "db/sqlite.h"

namespace quillmar::db {

inline constexpr int kBusyTimeoutMs = 5000;
inline constexpr size_t kReaderCount = 4;
inline constexpr int kWriterFlags = kOpenReadWrite | kOpenCreate | kOpenUri | kOpenNoMutex;
inline constexpr int kReaderFlags = kOpenReadOnly | kOpenUri | kOpenNoMutex;

// Exclusive use of one connection while it lives. A transaction the holder left open is
// rolled back on release, so the next holder finds the connection in autocommit mode.
class ConnectionGuard {
 public:
  ConnectionGuard(std::unique_lock<std::mutex> lock, Connection& conn, int index)
      : lock_(std::move(lock)), conn_(&conn), index_(index) {}
  ConnectionGuard(ConnectionGuard&&) noexcept = default;
  ConnectionGuard& operator=(ConnectionGuard&&) = delete;
  ~ConnectionGuard();
  Connection& operator*() const { return *conn_; }
  Connection* operator->() const { return conn_; }
  Connection& get() const { return *conn_; }
  // The reader's index 0..3, or -1 for the writer.
  int index() const { return index_; }

 private:
  std::unique_lock<std::mutex> lock_;
  Connection* conn_;
  int index_;
};

class DbPool {
 public:
  DbPool(Connection writer, std::array<Connection, kReaderCount> readers);

  // Waits for the writer.
  ConnectionGuard writer();
  // The first free reader 0..3; when all are held, waits on reader 0.
  ConnectionGuard reader();
  // The first free reader, or none when all are held (no wait).
  std::optional<ConnectionGuard> free_reader();

  // Runs `work` on a thread of its own beside the pool's users (one at a time); it is asked to
  // stop, and waited for, before the connections close.
  void run_beside(std::function<void(std::stop_token)> work);

  // Runs `job` on the pool's reading helper, a thread kept for the pool's life, when it is
  // idle; answers false, running nothing, when it is busy. A kept thread starts a job within
  // microseconds; a thread started for each job waited 14-53 ms for its first step at times,
  // beside a search of a large catalogue. The helper ends (its job finished) before the
  // connections close.
  bool try_run_aside(std::function<void()> job);

  // The answers read from the catalogue tables, shared by every connection of the pool.
  CatalogAnswerCache& catalog_answers() { return catalog_answers_; }

 private:
  std::mutex writer_mutex_;
  Connection writer_;
  std::array<std::mutex, kReaderCount> reader_mutexes_;
  std::array<Connection, kReaderCount> readers_;
  CatalogAnswerCache catalog_answers_;
  // The reading helper: its one job, or none while idle.
  std::mutex aside_mutex_;
  std::condition_variable_any aside_wake_;
  std::function<void()> aside_job_;
  bool aside_busy_ = false;
  std::jthread aside_;
  std::jthread beside_;  // last, so that it ends before the connections do
};

// Opens (creating the folder and the file when missing), migrates and checks the database,
// then opens the readers.
Result<std::shared_ptr<DbPool>> open_database(const std::filesystem::path& db_file);

}  // namespace quillmar::db
