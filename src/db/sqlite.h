#pragma once
// RAII over the SQLite C interface: connections, prepared statements with ?N parameters, and
// small query helpers. Failures carry SQLite's own message; the extended result code of the
// last failure stays readable on the connection (`last_error_code`).

#include <atomic>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.h"

// The SQLite handles stay opaque here; only the wrapper's own sources see the C interface.
struct sqlite3;
struct sqlite3_stmt;

namespace quillmar::db {

// Flags for Connection::open, the values of SQLite's SQLITE_OPEN_* (checked where they meet).
inline constexpr int kOpenReadOnly = 0x00000001;
inline constexpr int kOpenReadWrite = 0x00000002;
inline constexpr int kOpenCreate = 0x00000004;
inline constexpr int kOpenUri = 0x00000040;
inline constexpr int kOpenNoMutex = 0x00008000;

// A column's storage class in the current row, with SQLite's numbers.
enum class ColumnType : int { Integer = 1, Float = 2, Text = 3, Blob = 4, Null = 5 };

using Blob = std::vector<uint8_t>;

// The text a single-row query gives when it finds no row.
inline constexpr std::string_view kNoRows = "Query returned no rows";

class Connection;
class StatementRef;
struct RowPace;

// Told of each failure of a statement to prepare or to step, with the extended result code and
// SQLite's message. When it answers that it removed the failure's cause (derived data that is
// damaged, say), the statement is tried once more, if it has handed out no row since its last
// reset (those would come twice). It must not throw; failures of the statements it runs itself
// are not passed to it.
class FailureHandler {
 public:
  virtual ~FailureHandler() = default;
  virtual bool repaired(Connection& conn, int code, const std::string& message) = 0;
};

// A connection's handler, as its statements reach it.
struct ConnectionLink {
  Connection* conn = nullptr;
  std::shared_ptr<FailureHandler> handler;
  bool handling = false;  // while the handler runs
  // Whether the handler removed the cause of this failure.
  bool repaired(int code, const std::string& message);
};

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3_stmt* stmt, sqlite3* db, ConnectionLink* link = nullptr)
      : stmt_(stmt), db_(db), link_(link) {}
  Statement(Statement&& other) noexcept { *this = std::move(other); }
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binding, 1-based like ?N. Failures (index out of range, too big) are kept and reported by
  // the next step(), so a chain of binds needs no checks of its own.
  Statement& bind(int idx, std::nullptr_t);
  Statement& bind(int idx, double value);
  Statement& bind(int idx, std::string_view value);
  Statement& bind(int idx, const std::string& value) { return bind(idx, std::string_view(value)); }
  Statement& bind(int idx, const char* value) { return bind(idx, std::string_view(value)); }
  Statement& bind(int idx, std::span<const uint8_t> blob);
  Statement& bind(int idx, const Blob& blob) { return bind(idx, std::span<const uint8_t>(blob)); }
  Statement& bind(int idx, bool value) { return bind_int64(idx, value ? 1 : 0); }
  // A pace for quillmar_pace(?idx, ...) (db/row_pace.h); it must outlive the statement's run.
  Statement& bind(int idx, RowPace* pace);
  template <std::integral T>
  requires(!std::same_as<T, bool>) Statement& bind(int idx, T value) {
    return bind_int64(idx, static_cast<int64_t>(value));
  }
  template <std::floating_point T>
  requires(!std::same_as<T, double>) Statement& bind(int idx, T value) {
    return bind(idx, static_cast<double>(value));
  }
  template <class T>
  Statement& bind(int idx, const std::optional<T>& value) {
    if (!value) return bind(idx, nullptr);
    return bind(idx, *value);
  }
  // Binds each value to ?1, ?2, ... in order.
  template <class... Args>
  Statement& bind_all(Args&&... args) {
    int idx = 0;
    (bind(++idx, std::forward<Args>(args)), ...);
    return *this;
  }

  // One step: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps until done, ignoring rows (writes, pragmas).
  Status run();
  // Rewinds for another run and clears bindings and any kept bind failure.
  void reset();

  int column_count() const;
  std::string column_name(int i) const;
  ColumnType column_type(int i) const;
  bool is_null(int i) const;
  int64_t int64(int i) const;
  double dbl(int i) const;
  std::string text(int i) const;  // NULL reads as ""
  std::optional<std::string> opt_text(int i) const;
  std::optional<int64_t> opt_int64(int i) const;
  std::optional<double> opt_dbl(int i) const;
  Blob blob(int i) const;  // NULL reads as empty
  std::optional<Blob> opt_blob(int i) const;
  // The column's bytes in place, valid until the next step, reset or read of another form of
  // the same column. NULL reads as empty.
  std::string_view text_view(int i) const;
  std::span<const uint8_t> blob_view(int i) const;

  explicit operator bool() const { return stmt_ != nullptr; }

 private:
  Statement& bind_int64(int idx, int64_t value);
  void keep_bind_result(int rc);

  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  ConnectionLink* link_ = nullptr;
  int bind_error_ = 0;       // SQLITE_OK
  bool handed_row_ = false;  // since the last reset: a failure then is not tried again
};

class Connection {
 public:
  // Opens `path` with `flags` (kOpen* above), turns extended result codes on and sets the
  // busy timeout. A file SQLite cannot open fails with its message, ": " and the path.
  static Result<Connection> open(const std::filesystem::path& path, int flags,
                                 int busy_timeout_ms = 5000);

  Connection() = default;
  Connection(Connection&& other) noexcept { *this = std::move(other); }
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs a batch of statements (no parameters); rows are ignored.
  Status exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  // A statement kept on the connection for hot paths. It comes reset and unbound, and is reset
  // again when the handle goes. A text already in use (or a full cache) gets a fresh statement.
  Result<StatementRef> cached(std::string_view sql);

  // Runs one statement with ?1.. bound to `args`; answers the number of changed rows.
  template <class... Args>
  Result<int> exec_params(std::string_view sql, Args&&... args);
  // One row through `read(Statement&)`, or none.
  template <class F, class... Args>
  auto query_optional(std::string_view sql, F&& read, Args&&... args)
      -> Result<std::optional<std::invoke_result_t<F, Statement&>>>;
  // One row, or the error "Query returned no rows".
  template <class F, class... Args>
  auto query_one(std::string_view sql, F&& read, Args&&... args)
      -> Result<std::invoke_result_t<F, Statement&>>;
  // Every row.
  template <class F, class... Args>
  auto query_all(std::string_view sql, F&& read, Args&&... args)
      -> Result<std::vector<std::invoke_result_t<F, Statement&>>>;

  Status set_busy_timeout(int ms);
  int64_t last_insert_rowid() const;
  int changes() const;
  bool autocommit() const;
  bool read_only() const;
  // The extended result code of the most recent failure on this connection.
  int last_error_code() const;
  // The most ?N parameters one statement may carry.
  int max_parameters() const;
  // Calls `hook(context)` at each commit (a non-zero answer turns the commit into a rollback);
  // null removes it. For measuring how work is batched.
  void set_commit_hook(int (*hook)(void* context), void* context);
  // Adds the time each statement takes, in nanoseconds, to `*total`; null stops that.
  void add_statement_time_to(std::atomic<int64_t>* total);
  // While `*stop` holds, every statement of this connection fails as interrupted within a
  // thousand of its steps, and so does any it starts; null removes the check. Unlike a single
  // interrupt it also stops what a failed step's caller tries next (another route, say).
  void stop_when(const std::atomic<bool>* stop);
  // The handler told of this connection's failures (above); null removes it.
  void set_failure_handler(std::shared_ptr<FailureHandler> handler);
  FailureHandler* failure_handler() const;
  explicit operator bool() const { return db_ != nullptr; }

  // The connection's current error message, as an Error.
  Error error() const;

 private:
  friend class StatementRef;
  struct CacheEntry {
    Statement statement;
    bool in_use = false;
  };
  static constexpr size_t kCacheLimit = 128;
  void close();

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, std::unique_ptr<CacheEntry>> cache_;
  // Where the statements find their connection and its handler; it stays put when the
  // connection moves.
  std::unique_ptr<ConnectionLink> link_;
};

// A borrowed cached statement (or an owned fresh one), reset when the handle goes.
class StatementRef {
 public:
  StatementRef(StatementRef&& other) noexcept
      : entry_(std::exchange(other.entry_, nullptr)), owned_(std::move(other.owned_)) {}
  StatementRef& operator=(StatementRef&&) = delete;
  ~StatementRef();
  Statement& operator*() const { return entry_ ? entry_->statement : *owned_; }
  Statement* operator->() const { return &**this; }

 private:
  friend class Connection;
  explicit StatementRef(Connection::CacheEntry* entry) : entry_(entry) {}
  explicit StatementRef(Statement owned) : owned_(std::make_unique<Statement>(std::move(owned))) {}
  Connection::CacheEntry* entry_ = nullptr;
  std::unique_ptr<Statement> owned_;
};

// An Error from a SQLite result code and the connection's message.
Error sqlite_error(sqlite3* db, int rc);

template <class... Args>
Result<int> Connection::exec_params(std::string_view sql, Args&&... args) {
  StatementRef st = QTRY(cached(sql));
  st->bind_all(std::forward<Args>(args)...);
  QTRY_VOID(st->run());
  return changes();
}

template <class F, class... Args>
auto Connection::query_optional(std::string_view sql, F&& read, Args&&... args)
    -> Result<std::optional<std::invoke_result_t<F, Statement&>>> {
  using R = std::invoke_result_t<F, Statement&>;
  StatementRef st = QTRY(cached(sql));
  st->bind_all(std::forward<Args>(args)...);
  bool row = QTRY(st->step());
  std::optional<R> out;
  if (row) out.emplace(read(*st));
  return out;
}

template <class F, class... Args>
auto Connection::query_one(std::string_view sql, F&& read, Args&&... args)
    -> Result<std::invoke_result_t<F, Statement&>> {
  auto row = QTRY(query_optional(sql, std::forward<F>(read), std::forward<Args>(args)...));
  if (!row) return fail(std::string(kNoRows));
  return std::move(*row);
}

template <class F, class... Args>
auto Connection::query_all(std::string_view sql, F&& read, Args&&... args)
    -> Result<std::vector<std::invoke_result_t<F, Statement&>>> {
  using R = std::invoke_result_t<F, Statement&>;
  StatementRef st = QTRY(cached(sql));
  st->bind_all(std::forward<Args>(args)...);
  std::vector<R> out;
  while (QTRY(st->step())) out.push_back(read(*st));
  return out;
}

}  // namespace quillmar::db
