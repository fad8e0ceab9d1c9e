// The thin layer over SQLite's C API shared by every store: connections, cached statements, typed reads, write transactions.
// A connection and its statements belong to one thread at a time (SQLite's mutex is off): hand over, never share.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace calvorine_core::store::sqlite {

// A failure that SQLite reports (its result code and message) or one of this layer (a column of an
// unexpected type, no current row). Plain value; safe to copy between threads.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message, int code = 0) : message_(std::move(message)), code_(code) {}

  // SQLite's text for the failing call, or this layer's own sentence.
  const std::string& message() const { return message_; }
  // SQLite's extended result code; 0 for the layer's own errors.
  int code() const { return code_; }
  // "database error: " followed by the message.
  std::string display() const;

 private:
  std::string message_;
  int code_ = 0;
};

template <class T>
using Result = std::expected<T, Error>;

using Blob = std::span<const std::uint8_t>;

// A text bound without a copy: its bytes must stay put until the statement is stepped for the last
// time with this binding (rebound, cleared or handed back). For bulk inserts of texts that outlive
// the row.
struct Unowned {
  std::string_view text;
};

// PRAGMA synchronous. FULL is the default: an append that was confirmed survives a power cut.
enum class Synchronous { Off, Normal, Full, Extra };

struct OpenOptions {
  bool wal = true;            // switch to journal mode WAL and fail when the file stays in another mode
  int busy_timeout_ms = 5000; // how long a statement waits for another connection's lock
  bool foreign_keys = true;
  Synchronous synchronous = Synchronous::Full;
  bool read_only = false;
  bool create = true;  // create the file when missing (ignored when read_only)
};

class Connection;
class ImmediateTransaction;
class ConnectionPool;

namespace detail {
// The pool's side of a lent connection: where it goes back when its holder lets go.
class ConnectionHome {
 public:
  virtual ~ConnectionHome() = default;
  virtual void take_back(Connection&& conn) = 0;
};
// What a pooled connection carries: its pool (which may be gone by then) and the file it was opened on.
struct PoolTag {
  std::weak_ptr<ConnectionHome> home;
  std::string path;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t generation = 0;  // the path's generation at adoption; a closed path counts up
};
}  // namespace detail

// A prepared statement lent by Connection::prepare. Going out of scope hands it back to the
// connection's cache, reset and with its bindings cleared. It must not outlive its connection.
class Statement {
 public:
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  ~Statement();

  // Parameters are numbered from 1 (`?1` … `?N`).
  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, double value);
  Result<void> bind(int index, std::string_view value);
  Result<void> bind(int index, Blob value);
  Result<void> bind(int index, Unowned value);
  Result<void> bind(int index, std::nullptr_t);
  // Any other integer that fits in 64 signed bits (bool gives 0 or 1).
  template <std::integral I>
    requires(!std::same_as<I, std::int64_t> && (std::is_signed_v<I> || sizeof(I) < sizeof(std::int64_t)))
  Result<void> bind(int index, I value) {
    return bind(index, static_cast<std::int64_t>(value));
  }
  // An absent value binds NULL.
  template <class T>
  Result<void> bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, nullptr);
    return bind(index, *value);
  }
  // Binds the values to `?1` … `?N` in order; the first failure stops it and is returned.
  template <class... Values>
  Result<void> bind_all(const Values&... values) {
    return bind_all_from(1, values...);
  }
  // The same from `?first` on, for statements that repeat a group of parameters.
  template <class... Values>
  Result<void> bind_all_from(int first, const Values&... values) {
    int index = first - 1;
    Result<void> result;
    (void)((result = bind(++index, values)) && ...);
    return result;
  }

  // Advances: true when a row is current, false when the statement is done.
  Result<bool> step();
  // Back to the start; bindings are kept.
  void reset();

  // Strict reads of the current row, columns numbered from 0: a stored value of another type
  // (NULL included, except for the optional read and column_is_null) is an error.
  Result<std::int64_t> column_i64(int index) const;
  Result<double> column_f64(int index) const;
  Result<std::string> column_text(int index) const;
  Result<std::optional<std::string>> column_optional_text(int index) const;
  Result<std::optional<std::int64_t>> column_optional_i64(int index) const;
  Result<std::vector<std::uint8_t>> column_blob(int index) const;
  Result<bool> column_is_null(int index) const;

 private:
  friend class Connection;
  struct Cache;
  Statement(sqlite3_stmt* stmt, std::string sql, Cache* cache);
  Result<int> column_type(int index) const;  // checks the row and the index
  Result<int> checked_type(int index, int want) const;
  Error error_from(int rc) const;

  sqlite3_stmt* stmt_ = nullptr;
  std::string sql_;
  Cache* cache_ = nullptr;  // the owning connection's cache; null for a moved-from statement
  bool has_row_ = false;
};

// One open database file with its statement cache. Move-only (a moved-from connection may only be
// destroyed or assigned to); it closes on destruction (or goes back to its pool, when it has one), and
// every statement it lent must be gone by then.
class Connection {
 public:
  static Result<Connection> open(const std::string& path, const OpenOptions& options);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  ~Connection();

  // Runs a batch of statements separated by semicolons; rows they yield are dropped.
  Result<void> exec(const std::string& sql);
  // A statement for `sql`, from the cache when one is idle there.
  Result<Statement> prepare(const std::string& sql);
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // How long a statement waits for another connection's lock from now on. While other connections
  // of this process go on committing to the file the wait starts again, so a queue of this
  // process's writers is waited out whatever its length; it ends only when the lock stays held.
  Result<void> set_busy_timeout(int ms);
  // The busy timeout in milliseconds. "PRAGMA busy_timeout" reads 0: the wait is this layer's own.
  int busy_timeout() const;
  // True while an explicit transaction is open on this connection.
  bool in_transaction() const;
  std::int64_t last_insert_rowid() const;

  // The underlying handle, for what this layer does not wrap.
  sqlite3* raw() const;

 private:
  friend class ImmediateTransaction;
  friend class ConnectionPool;
  explicit Connection(std::unique_ptr<Statement::Cache> cache);
  // Hands the connection to its pool when it has one that still exists; otherwise nothing.
  void release() noexcept;
  std::unique_ptr<Statement::Cache> cache_;  // owns the handle; heap-held so lent statements survive a move
  std::unique_ptr<detail::PoolTag> pool_;     // set while a pool lends this connection
};

namespace detail {
struct FileProgress;
struct BusyWait;
}  // namespace detail

// BEGIN IMMEDIATE on construction; rolled back on destruction unless committed. The connection
// must outlive the guard. Its end counts as progress on the file for the busy waits of the
// process's other connections.
class ImmediateTransaction {
 public:
  static Result<ImmediateTransaction> begin(Connection& connection);

  ImmediateTransaction(const ImmediateTransaction&) = delete;
  ImmediateTransaction& operator=(const ImmediateTransaction&) = delete;
  ImmediateTransaction(ImmediateTransaction&& other) noexcept;
  ImmediateTransaction& operator=(ImmediateTransaction&&) = delete;
  ~ImmediateTransaction();

  // On failure the transaction stays open and the destructor rolls it back.
  Result<void> commit();

 private:
  ImmediateTransaction(sqlite3* db, detail::FileProgress* progress) : db_(db), progress_(progress) {}
  sqlite3* db_ = nullptr;                     // null once committed or moved from
  detail::FileProgress* progress_ = nullptr;  // the file's, or null in memory; lives as long as the process
};

// The registry's connection settings: a 10-second busy timeout (its failure is returned), then a
// request for WAL whose failure is only reported on standard error.
Result<void> configure(Connection& connection);

}  // namespace calvorine_core::store::sqlite
