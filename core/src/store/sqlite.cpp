#include "store/sqlite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "json/error.h"
#include "util/text.h"

namespace calvorine_core::store::sqlite {

namespace {

// Idle statements kept per connection; the stores use a few dozen distinct texts at most, and a
// miss only costs a prepare.
constexpr std::size_t kCacheCapacity = 32;

// SQLite's message for `rc` when the handle still holds it; otherwise the generic text of the code.
Error error_of(sqlite3* db, int rc) {
  if (db != nullptr && (sqlite3_extended_errcode(db) & 0xff) == (rc & 0xff)) {
    return Error(sqlite3_errmsg(db), sqlite3_extended_errcode(db));
  }
  return Error(sqlite3_errstr(rc), rc);
}

// A database named by a file path, not ":memory:", a temporary "" or a "file:" URI.
bool is_file_path(const std::string& path) {
  return !path.empty() && path != ":memory:" && !path.starts_with("file:");
}

// Every database file is this user's only, whatever the umask. SQLite gives its -wal and -shm
// files the mode of the database file, so the file is made (or closed) 0600 before SQLite opens
// it; companions an earlier version left open are closed after.
void make_private(const std::string& path, bool create) {
  if (::chmod(path.c_str(), 0600) == 0 || errno != ENOENT || !create) return;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)::fchmod(fd, 0600);
    ::close(fd);
  }
}
void make_companions_private(const std::string& path) {
  for (const char* suffix : {"-wal", "-shm", "-journal"}) (void)::chmod((path + suffix).c_str(), 0600);
}

Result<void> exec_on(sqlite3* db, const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  Error error = message != nullptr ? Error(message, sqlite3_extended_errcode(db)) : error_of(db, rc);
  sqlite3_free(message);
  return std::unexpected(std::move(error));
}

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "integer";
    case SQLITE_FLOAT: return "real";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "blob";
    default: return "null";
  }
}

const char* synchronous_pragma(Synchronous level) {
  switch (level) {
    case Synchronous::Off: return "PRAGMA synchronous=OFF";
    case Synchronous::Normal: return "PRAGMA synchronous=NORMAL";
    case Synchronous::Full: return "PRAGMA synchronous=FULL";
    case Synchronous::Extra: return "PRAGMA synchronous=EXTRA";
  }
  return "PRAGMA synchronous=FULL";
}

// SQLite counts every allocation under one process-wide mutex unless told not to; with many
// request threads reading at once that mutex, not the reads, sets the pace. Nothing here reads
// those counts or sets a heap limit. It must happen before the library's first use, which is the
// first open: every connection of the program opens through here.
void configure_library_once() {
  static const bool configured = [] {
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);  // refused (harmlessly) once initialised
    return sqlite3_initialize() == SQLITE_OK;
  }();
  (void)configured;
}

}  // namespace

// ---- Busy waits ----

// How many write transactions of this process have ended on one file. SQLite's own busy timeout
// counts from the first refusal, so sixteen tool calls appending on a disk slow to sync each commit
// waited it out ("database is locked") while the writers ahead of them still moved; the wait here
// starts again whenever this counter moves.
struct detail::FileProgress {
  std::atomic<std::uint64_t> ended{0};
};

namespace {

// The progress of the file a connection's main database is, or null for one in memory or
// temporary. Never dropped: a process opens few distinct files.
detail::FileProgress* progress_of(sqlite3* db) {
  const char* file = sqlite3_db_filename(db, "main");
  if (file == nullptr || *file == '\0') return nullptr;
  static std::mutex files_mutex;
  // guarded by files_mutex; never freed, so a transaction's pointer stays good to the end
  static auto* files = new std::map<std::string, std::unique_ptr<detail::FileProgress>, std::less<>>();
  std::lock_guard lock(files_mutex);
  auto it = files->find(std::string_view(file));
  if (it == files->end()) it = files->emplace(file, std::make_unique<detail::FileProgress>()).first;
  return it->second.get();
}

}  // namespace

// One connection's busy wait: its length, the file's progress (null in memory) and, during a
// wait, when its time last started and the progress it saw then. Named, as a member of the cache.
struct detail::BusyWait {
  int timeout_ms = 0;
  detail::FileProgress* progress = nullptr;
  std::chrono::steady_clock::time_point since;
  std::uint64_t seen = 0;
};

namespace {

// SQLite's busy handler, with SQLite's own steps of sleep; its time starts again whenever a
// write transaction of this process ends on the file. The sleeps keep growing with the wait as a
// whole, as SQLite's do: shorter ones after each end made the waiters' attempts crowd the holder
// and cost a fifth of the commits a second.
int wait_while_busy(void* context, int count) {
  auto& wait = *static_cast<detail::BusyWait*>(context);
  if (wait.timeout_ms <= 0) return 0;
  const auto now = std::chrono::steady_clock::now();
  const std::uint64_t seen = wait.progress ? wait.progress->ended.load(std::memory_order_relaxed) : 0;
  if (count == 0 || seen != wait.seen) {
    wait.since = now;
    wait.seen = seen;
  }
  const auto left = std::chrono::milliseconds(wait.timeout_ms) - (now - wait.since);
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  static constexpr int kStepsMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  const int step = kStepsMs[std::min<std::size_t>(static_cast<std::size_t>(count), std::size(kStepsMs) - 1)];
  std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(step), left));
  return 1;
}

// `wait` must stay where it is while the handle is open.
Result<void> set_busy_wait(sqlite3* db, detail::BusyWait& wait, int ms) {
  const int rc = sqlite3_busy_handler(db, wait_while_busy, &wait);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db, rc));
  wait.timeout_ms = std::max(ms, 0);
  return {};
}

void count_end(detail::FileProgress* progress) {
  if (progress != nullptr) progress->ended.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

std::string Error::display() const { return "database error: " + message_; }

// Owns the handle and the idle statements; lives on the heap so that lent statements keep a
// stable pointer to it when the Connection object moves.
struct Statement::Cache {
  sqlite3* db = nullptr;
  std::vector<std::pair<std::string, sqlite3_stmt*>> idle;  // least recently returned first
  detail::BusyWait busy;  // SQLite holds its address as the busy handler's

  explicit Cache(sqlite3* handle) : db(handle) {}
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;
  ~Cache() {
    for (auto& [sql, stmt] : idle) sqlite3_finalize(stmt);
    // v2 defers the close should a lent statement still be alive, instead of leaking the handle.
    sqlite3_close_v2(db);
  }

  sqlite3_stmt* take(const std::string& sql) {
    auto it = std::find_if(idle.begin(), idle.end(), [&](const auto& e) { return e.first == sql; });
    if (it == idle.end()) return nullptr;
    sqlite3_stmt* stmt = it->second;
    idle.erase(it);
    return stmt;
  }

  void give_back(std::string sql, sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    // Two leases of one text can be out at once; keep only one of them.
    auto dup = std::find_if(idle.begin(), idle.end(), [&](const auto& e) { return e.first == sql; });
    if (dup != idle.end()) {
      sqlite3_finalize(stmt);
      return;
    }
    if (idle.size() >= kCacheCapacity) {
      sqlite3_finalize(idle.front().second);
      idle.erase(idle.begin());
    }
    idle.emplace_back(std::move(sql), stmt);
  }
};

// ---- Statement ----

Statement::Statement(sqlite3_stmt* stmt, std::string sql, Cache* cache)
    : stmt_(stmt), sql_(std::move(sql)), cache_(cache) {}

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      sql_(std::move(other.sql_)),
      cache_(std::exchange(other.cache_, nullptr)),
      has_row_(std::exchange(other.has_row_, false)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this == &other) return *this;
  Statement old(std::move(*this));  // hands the current statement back on leaving
  stmt_ = std::exchange(other.stmt_, nullptr);
  sql_ = std::move(other.sql_);
  cache_ = std::exchange(other.cache_, nullptr);
  has_row_ = std::exchange(other.has_row_, false);
  return *this;
}

Statement::~Statement() {
  if (stmt_ == nullptr) return;
  if (cache_ == nullptr) {
    sqlite3_finalize(stmt_);
    return;
  }
  cache_->give_back(std::move(sql_), stmt_);
}

Error Statement::error_from(int rc) const { return error_of(sqlite3_db_handle(stmt_), rc); }

Result<void> Statement::bind(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(error_from(rc));
  return {};
}

Result<void> Statement::bind(int index, double value) {
  const int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(error_from(rc));
  return {};
}

Result<void> Statement::bind(int index, std::string_view value) {
  // A null data pointer would bind NULL instead of the empty text.
  const char* data = value.data() != nullptr ? value.data() : "";
  const int rc = sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(error_from(rc));
  return {};
}

Result<void> Statement::bind(int index, Unowned value) {
  const char* data = value.text.data() != nullptr ? value.text.data() : "";
  const int rc = sqlite3_bind_text64(stmt_, index, data, value.text.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(error_from(rc));
  return {};
}

Result<void> Statement::bind(int index, Blob value) {
  // Likewise, an empty blob needs zeroblob to stay a blob rather than NULL.
  const int rc = value.empty() ? sqlite3_bind_zeroblob(stmt_, index, 0)
                               : sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return std::unexpected(error_from(rc));
  return {};
}

Result<void> Statement::bind(int index, std::nullptr_t) {
  const int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return std::unexpected(error_from(rc));
  return {};
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  has_row_ = rc == SQLITE_ROW;
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error_from(rc));
}

void Statement::reset() {
  // The code it returns repeats the last step's error, which step() has already reported.
  sqlite3_reset(stmt_);
  has_row_ = false;
}

Result<int> Statement::column_type(int index) const {
  if (!has_row_) return std::unexpected(Error("no current row: step() has not returned a row"));
  const int count = sqlite3_column_count(stmt_);
  if (index < 0 || index >= count) {
    return std::unexpected(Error("column index " + std::to_string(index) + " out of range: the statement has " +
                                 std::to_string(count) + " columns"));
  }
  return sqlite3_column_type(stmt_, index);
}

Result<int> Statement::checked_type(int index, int want) const {
  const int type = CV_TRY(column_type(index));
  if (type == want) return type;
  const char* name = sqlite3_column_name(stmt_, index);
  return std::unexpected(Error("invalid column type: column " + std::to_string(index) + " (`" +
                               (name != nullptr ? name : "") + "`) holds " + type_name(type) + ", expected " +
                               type_name(want)));
}

Result<std::int64_t> Statement::column_i64(int index) const {
  CV_TRY_VOID(checked_type(index, SQLITE_INTEGER));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

Result<double> Statement::column_f64(int index) const {
  CV_TRY_VOID(checked_type(index, SQLITE_FLOAT));
  return sqlite3_column_double(stmt_, index);
}

Result<std::string> Statement::column_text(int index) const {
  CV_TRY_VOID(checked_type(index, SQLITE_TEXT));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  const int size = sqlite3_column_bytes(stmt_, index);
  if (data == nullptr) return std::string();
  return std::string(data, static_cast<std::size_t>(size));
}

Result<std::optional<std::string>> Statement::column_optional_text(int index) const {
  const int type = CV_TRY(column_type(index));
  if (type == SQLITE_NULL) return std::optional<std::string>();
  return std::optional<std::string>(CV_TRY(column_text(index)));
}

Result<std::optional<std::int64_t>> Statement::column_optional_i64(int index) const {
  const int type = CV_TRY(column_type(index));
  if (type == SQLITE_NULL) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(CV_TRY(column_i64(index)));
}

Result<std::vector<std::uint8_t>> Statement::column_blob(int index) const {
  CV_TRY_VOID(checked_type(index, SQLITE_BLOB));
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
  const int size = sqlite3_column_bytes(stmt_, index);
  if (data == nullptr) return std::vector<std::uint8_t>();
  return std::vector<std::uint8_t>(data, data + size);
}

Result<bool> Statement::column_is_null(int index) const {
  return CV_TRY(column_type(index)) == SQLITE_NULL;
}

// ---- Connection ----

Connection::Connection(std::unique_ptr<Statement::Cache> cache) : cache_(std::move(cache)) {}
Connection::Connection(Connection&& other) noexcept = default;
Connection& Connection::operator=(Connection&& other) noexcept {
  if (this == &other) return *this;
  release();
  cache_ = std::move(other.cache_);
  pool_ = std::move(other.pool_);
  return *this;
}
Connection::~Connection() { release(); }

void Connection::release() noexcept {
  if (!pool_ || !cache_) return;
  std::shared_ptr<detail::ConnectionHome> home = pool_->home.lock();
  if (!home) return;
  // The pool takes the handle and its statements; this object is left moved-from.
  home->take_back(Connection(std::move(*this)));
}

Result<Connection> Connection::open(const std::string& path, const OpenOptions& options) {
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
  if (options.read_only) {
    flags |= SQLITE_OPEN_READONLY;
  } else {
    flags |= SQLITE_OPEN_READWRITE;
    if (options.create) flags |= SQLITE_OPEN_CREATE;
  }
  const bool private_file = !options.read_only && is_file_path(path);
  if (private_file) make_private(path, options.create);
  configure_library_once();
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error error = error_of(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(error));
  }
  sqlite3_extended_result_codes(db, 1);
  // From here on the connection closes the handle on every early return.
  Connection conn(std::make_unique<Statement::Cache>(db));

  // First, so that the switch to WAL below waits for other connections too.
  conn.cache_->busy.progress = progress_of(db);
  CV_TRY_VOID(set_busy_wait(db, conn.cache_->busy, options.busy_timeout_ms));

  if (options.wal) {
    sqlite3_stmt* raw_stmt = nullptr;
    const char* sql = "PRAGMA journal_mode=WAL";
    const int prep_rc = sqlite3_prepare_v2(db, sql, -1, &raw_stmt, nullptr);
    if (prep_rc != SQLITE_OK) return std::unexpected(error_of(db, prep_rc));
    Statement stmt(raw_stmt, sql, nullptr);  // not cached: it runs once
    if (!CV_TRY(stmt.step())) return std::unexpected(Error("PRAGMA journal_mode returned no row"));
    const std::string mode = util::ascii_lower(CV_TRY(stmt.column_text(0)));
    if (mode != "wal") {
      return std::unexpected(Error("could not switch the database to WAL: journal mode stays " + mode));
    }
  }
  CV_TRY_VOID(exec_on(db, synchronous_pragma(options.synchronous)));
  CV_TRY_VOID(exec_on(db, options.foreign_keys ? "PRAGMA foreign_keys=ON" : "PRAGMA foreign_keys=OFF"));
  if (private_file) make_companions_private(path);
  return conn;
}

Result<void> Connection::exec(const std::string& sql) { return exec_on(cache_->db, sql.c_str()); }

Result<Statement> Connection::prepare(const std::string& sql) {
  if (sqlite3_stmt* cached = cache_->take(sql)) return Statement(cached, sql, cache_.get());
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v3(cache_->db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                    &stmt, &tail);
  if (rc != SQLITE_OK) return std::unexpected(error_of(cache_->db, rc));
  // Empty text or only a comment: SQLite gives no statement and no error.
  if (stmt == nullptr) return std::unexpected(Error("no SQL statement in the text"));
  // A second statement after the first would be dropped silently; exec() is for batches.
  std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
  if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
    sqlite3_finalize(stmt);
    return std::unexpected(Error("more than one SQL statement in the text; use exec for batches"));
  }
  return Statement(stmt, sql, cache_.get());
}

std::int64_t Connection::changes() const { return sqlite3_changes64(cache_->db); }

Result<void> Connection::set_busy_timeout(int ms) { return set_busy_wait(cache_->db, cache_->busy, ms); }

int Connection::busy_timeout() const { return cache_->busy.timeout_ms; }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(cache_->db) == 0; }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(cache_->db); }

sqlite3* Connection::raw() const { return cache_->db; }

// ---- ImmediateTransaction ----

Result<ImmediateTransaction> ImmediateTransaction::begin(Connection& connection) {
  sqlite3* db = connection.raw();
  CV_TRY_VOID(exec_on(db, "BEGIN IMMEDIATE"));
  return ImmediateTransaction(db, connection.cache_->busy.progress);
}

ImmediateTransaction::ImmediateTransaction(ImmediateTransaction&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), progress_(std::exchange(other.progress_, nullptr)) {}

ImmediateTransaction::~ImmediateTransaction() {
  if (db_ == nullptr) return;
  // Some errors (a full disk, an I/O error) make SQLite roll back by itself; then there is
  // nothing left to undo, and a ROLLBACK would only fail.
  if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  count_end(progress_);
}

Result<void> ImmediateTransaction::commit() {
  if (db_ == nullptr) return std::unexpected(Error("the transaction is already finished"));
  CV_TRY_VOID(exec_on(db_, "COMMIT"));
  db_ = nullptr;
  count_end(progress_);
  return {};
}

Result<void> configure(Connection& connection) {
  CV_TRY_VOID(connection.set_busy_timeout(10'000));
  auto wal = connection.exec("PRAGMA journal_mode = WAL");
  if (!wal) {
    const std::string line = "sqlite: could not switch to WAL, continuing without it: " + wal.error().message() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  return {};
}

}  // namespace calvorine_core::store::sqlite
