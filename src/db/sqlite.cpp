#include "db/sqlite.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <mutex>

#include "db/row_pace.h"

namespace quillmar::db {

static_assert(kOpenReadOnly == SQLITE_OPEN_READONLY && kOpenReadWrite == SQLITE_OPEN_READWRITE &&
              kOpenCreate == SQLITE_OPEN_CREATE && kOpenUri == SQLITE_OPEN_URI &&
              kOpenNoMutex == SQLITE_OPEN_NOMUTEX);
static_assert(int(ColumnType::Integer) == SQLITE_INTEGER &&
              int(ColumnType::Float) == SQLITE_FLOAT && int(ColumnType::Text) == SQLITE_TEXT &&
              int(ColumnType::Blob) == SQLITE_BLOB && int(ColumnType::Null) == SQLITE_NULL);
static_assert(SQLITE_OK == 0);

Error sqlite_error(sqlite3* db, int rc) {
  // The connection's message names the failure best (it includes the offending SQL token);
  // without a connection, the generic text of the code.
  if (db && sqlite3_extended_errcode(db) == rc) return Error(sqlite3_errmsg(db));
  if (db && (sqlite3_extended_errcode(db) & 0xff) == (rc & 0xff)) return Error(sqlite3_errmsg(db));
  return Error(sqlite3_errstr(rc));
}

bool ConnectionLink::repaired(int code, const std::string& message) {
  if (!handler || !conn || handling) return false;
  handling = true;
  const bool done = handler->repaired(*conn, code, message);
  handling = false;
  return done;
}

// ---- Statement ----

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = std::exchange(other.db_, nullptr);
    link_ = std::exchange(other.link_, nullptr);
    bind_error_ = std::exchange(other.bind_error_, SQLITE_OK);
    handed_row_ = std::exchange(other.handed_row_, false);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

void Statement::keep_bind_result(int rc) {
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
}

Statement& Statement::bind(int idx, RowPace* pace) {
  keep_bind_result(sqlite3_bind_pointer(stmt_, idx, pace, kRowPaceType, nullptr));
  return *this;
}

Statement& Statement::bind(int idx, std::nullptr_t) {
  keep_bind_result(sqlite3_bind_null(stmt_, idx));
  return *this;
}

Statement& Statement::bind_int64(int idx, int64_t value) {
  keep_bind_result(sqlite3_bind_int64(stmt_, idx, value));
  return *this;
}

Statement& Statement::bind(int idx, double value) {
  keep_bind_result(sqlite3_bind_double(stmt_, idx, value));
  return *this;
}

Statement& Statement::bind(int idx, std::string_view value) {
  keep_bind_result(sqlite3_bind_text64(stmt_, idx, value.data() ? value.data() : "", value.size(),
                                       SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int idx, std::span<const uint8_t> blob) {
  static const uint8_t empty = 0;
  keep_bind_result(sqlite3_bind_blob64(stmt_, idx, blob.empty() ? &empty : blob.data(), blob.size(),
                                       SQLITE_TRANSIENT));
  return *this;
}

Result<bool> Statement::step() {
  if (!stmt_) return fail("statement is not prepared");
  if (bind_error_ != SQLITE_OK) return fail(sqlite3_errstr(bind_error_));
  for (bool retried = false;; retried = true) {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
      handed_row_ = true;
      return true;
    }
    if (rc == SQLITE_DONE) {
      handed_row_ = false;
      return false;
    }
    Error e = sqlite_error(db_, rc);
    // Leave the statement ready for the next holder of the connection.
    sqlite3_reset(stmt_);
    // Tried again once, and only from its start: rows it has handed out would come twice.
    const bool repaired = link_ && link_->repaired(rc, e.outermost());
    const bool again = repaired && !retried && !handed_row_;
    handed_row_ = false;
    if (!again) return fail(std::move(e));
  }
}

Status Statement::run() {
  while (QTRY(step())) {
  }
  return {};
}

void Statement::reset() {
  if (!stmt_) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bind_error_ = SQLITE_OK;
  handed_row_ = false;
}

int Statement::column_count() const {
  return sqlite3_column_count(stmt_);
}

std::string Statement::column_name(int i) const {
  const char* name = sqlite3_column_name(stmt_, i);
  return name ? name : "";
}

ColumnType Statement::column_type(int i) const {
  return static_cast<ColumnType>(sqlite3_column_type(stmt_, i));
}

std::string_view Statement::text_view(int i) const {
  const auto* p = sqlite3_column_text(stmt_, i);
  if (!p) return {};
  return std::string_view(reinterpret_cast<const char*>(p),
                          static_cast<size_t>(sqlite3_column_bytes(stmt_, i)));
}

std::span<const uint8_t> Statement::blob_view(int i) const {
  const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, i));
  if (!p) return {};
  return std::span<const uint8_t>(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, i)));
}

bool Statement::is_null(int i) const {
  return sqlite3_column_type(stmt_, i) == SQLITE_NULL;
}

int64_t Statement::int64(int i) const {
  return sqlite3_column_int64(stmt_, i);
}

double Statement::dbl(int i) const {
  return sqlite3_column_double(stmt_, i);
}

std::string Statement::text(int i) const {
  const auto* p = sqlite3_column_text(stmt_, i);
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_, i)));
}

std::optional<std::string> Statement::opt_text(int i) const {
  if (is_null(i)) return std::nullopt;
  return text(i);
}

std::optional<int64_t> Statement::opt_int64(int i) const {
  if (is_null(i)) return std::nullopt;
  return int64(i);
}

std::optional<double> Statement::opt_dbl(int i) const {
  if (is_null(i)) return std::nullopt;
  return dbl(i);
}

Blob Statement::blob(int i) const {
  const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, i));
  if (!p) return {};
  return Blob(p, p + sqlite3_column_bytes(stmt_, i));
}

std::optional<Blob> Statement::opt_blob(int i) const {
  if (is_null(i)) return std::nullopt;
  return blob(i);
}

// ---- Connection ----

namespace {

// quillmar_pace(pace, kept): counts the visit, and passes the row when it is kept past the
// rows to pass over, or when the pace has reached its stop (the clock is read every 32 visits).
// The pace is looked up once a run and kept as the call's aux data (SQLite keeps it for a bound
// argument until the statement is reset): the call runs for every row a walk visits.
void pace_row(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* pace = static_cast<RowPace*>(sqlite3_get_auxdata(ctx, 0));
  if (!pace) {
    pace = static_cast<RowPace*>(sqlite3_value_pointer(argv[0], kRowPaceType));
    if (!pace) {
      sqlite3_result_error(ctx, "quillmar_pace: no pace bound", -1);
      return;
    }
    sqlite3_set_auxdata(ctx, 0, pace, nullptr);
  }
  ++pace->visits;
  pace->last_kept = sqlite3_value_int(argv[1]) != 0 && ++pace->kept > pace->pass_over;
  const bool stop = pace->visits >= pace->stop_at ||
                    (pace->visits % 32 == 0 && RowPace::Clock::now() >= pace->until);
  sqlite3_result_int(ctx, pace->last_kept || stop ? 1 : 0);
}

// Every connection maps its database file into memory, as much of it as the SQLite build allows
// (2 GiB in Debian's), so a page that the connection's own cache lacks is a memory read instead
// of a read call, and the pool's connections share those pages through the OS cache. A map of
// only the file's start cost more than none: a walk of a million assets in page order took 5-8 %
// longer with 256 MiB of a 1.2 GB file mapped than with nothing mapped, and 5-10 % less with all
// of it mapped. Process-wide, so it is set once before the library's first connection.
void configure_sqlite_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    // SQLite holds both at its build's limit.
    constexpr sqlite3_int64 kMapBytes = sqlite3_int64(1) << 40;
    (void)sqlite3_config(SQLITE_CONFIG_MMAP_SIZE, kMapBytes, kMapBytes);
    // No count of the library's memory (nothing here asks for it): Debian's build has no
    // lookaside, so every small allocation of every statement goes through the count's one
    // process-wide mutex, and two connections reading at once took turns on it.
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  });
}

}  // namespace

Result<Connection> Connection::open(const std::filesystem::path& path, int flags,
                                    int busy_timeout_ms) {
  configure_sqlite_once();
  const std::string& name = path.native();
  if (name.find('\0') != std::string::npos)
    return fail(fmt::format("path holds a NUL character: {}", name));
  Connection conn;
  int rc = sqlite3_open_v2(name.c_str(), &conn.db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = conn.db_ ? sqlite3_errmsg(conn.db_) : sqlite3_errstr(rc);
    return fail(fmt::format("{}: {}", message, name));
  }
  sqlite3_extended_result_codes(conn.db_, 1);
  QTRY_VOID(conn.set_busy_timeout(busy_timeout_ms));
  // Only statements the program prepares may call it, never a trigger or view in the file.
  rc = sqlite3_create_function_v2(conn.db_, "quillmar_pace", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                  nullptr, pace_row, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(sqlite_error(conn.db_, rc));
  conn.link_ = std::make_unique<ConnectionLink>();
  conn.link_->conn = &conn;
  return conn;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
    other.cache_.clear();
    link_ = std::move(other.link_);
    if (link_) link_->conn = this;
  }
  return *this;
}

Connection::~Connection() {
  close();
}

void Connection::close() {
  cache_.clear();  // statements go before their connection
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
  link_.reset();
}

Error Connection::error() const {
  return Error(db_ ? sqlite3_errmsg(db_) : "database connection is closed");
}

Status Connection::exec(std::string_view sql) {
  if (!db_) return fail("database connection is closed");
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string out = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return fail(std::move(out));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  if (!db_) return fail("database connection is closed");
  for (bool retried = false;; retried = true) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc == SQLITE_OK) {
      if (!stmt) return fail("statement is empty");
      return Statement(stmt, db_, link_.get());
    }
    if (stmt) sqlite3_finalize(stmt);
    Error e = sqlite_error(db_, rc);
    const bool repaired = link_ && link_->repaired(rc, e.outermost());
    if (!repaired || retried) return fail(std::move(e));
  }
}

Result<StatementRef> Connection::cached(std::string_view sql) {
  std::string key(sql);
  auto it = cache_.find(key);
  if (it != cache_.end() && !it->second->in_use) {
    it->second->in_use = true;
    return StatementRef(it->second.get());
  }
  Statement fresh = QTRY(prepare(sql));
  if (it != cache_.end() || cache_.size() >= kCacheLimit) return StatementRef(std::move(fresh));
  auto entry = std::make_unique<CacheEntry>();
  entry->statement = std::move(fresh);
  entry->in_use = true;
  auto* raw = entry.get();
  cache_.emplace(std::move(key), std::move(entry));
  return StatementRef(raw);
}

StatementRef::~StatementRef() {
  if (entry_) {
    entry_->statement.reset();
    entry_->in_use = false;
  }
}

Status Connection::set_busy_timeout(int ms) {
  int rc = sqlite3_busy_timeout(db_, ms);
  if (rc != SQLITE_OK) return fail(sqlite_error(db_, rc));
  return {};
}

int64_t Connection::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(db_);
}

int Connection::changes() const {
  return sqlite3_changes(db_);
}

bool Connection::autocommit() const {
  return sqlite3_get_autocommit(db_) != 0;
}

bool Connection::read_only() const {
  return sqlite3_db_readonly(db_, "main") == 1;
}

int Connection::last_error_code() const {
  return db_ ? sqlite3_extended_errcode(db_) : SQLITE_MISUSE;
}

int Connection::max_parameters() const {
  return sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
}

namespace {
// How many virtual machine steps pass between looks at a stop: a few microseconds of work.
constexpr int kStopCheckSteps = 1000;
int stop_requested(void* stop) {
  return static_cast<const std::atomic<bool>*>(stop)->load(std::memory_order_relaxed) ? 1 : 0;
}
}  // namespace

void Connection::stop_when(const std::atomic<bool>* stop) {
  if (stop)
    sqlite3_progress_handler(db_, kStopCheckSteps, stop_requested,
                             const_cast<std::atomic<bool>*>(stop));
  else
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
}

void Connection::set_failure_handler(std::shared_ptr<FailureHandler> handler) {
  if (link_) link_->handler = std::move(handler);
}

FailureHandler* Connection::failure_handler() const {
  return link_ ? link_->handler.get() : nullptr;
}

void Connection::set_commit_hook(int (*hook)(void* context), void* context) {
  sqlite3_commit_hook(db_, hook, context);
}

namespace {

int add_statement_time(unsigned, void* total, void*, void* nanoseconds) {
  static_cast<std::atomic<int64_t>*>(total)->fetch_add(
      int64_t(*static_cast<sqlite3_int64*>(nanoseconds)), std::memory_order_relaxed);
  return 0;
}

}  // namespace

void Connection::add_statement_time_to(std::atomic<int64_t>* total) {
  if (total)
    sqlite3_trace_v2(db_, SQLITE_TRACE_PROFILE, add_statement_time, total);
  else
    sqlite3_trace_v2(db_, 0, nullptr, nullptr);
}

}  // namespace quillmar::db
