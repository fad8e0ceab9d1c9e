// A bounded pool of connections to database files, keyed by path and checked against the file's identity.
// Any thread: the pool locks itself (`Core::mutex`); a lent connection is its holder's alone until it lets go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "store/sqlite.h"

namespace calvorine_core::store::sqlite {

// Connections that outlive one use: opening a file and reading its schema costs more than most
// reads on it. A connection taken from the pool is exclusive to its holder; when the holder lets go
// it comes back idle, unless a transaction is still open on it, its path was closed meanwhile, or
// the pool is gone (then it simply closes). An idle connection is lent again only while the path
// still names the same file (device and inode), so a replaced or removed file is opened afresh.
class ConnectionPool {
 public:
  // At most `max_idle` idle connections over all paths; the least recently returned go first.
  explicit ConnectionPool(std::size_t max_idle = 64);
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;
  // Closes the idle connections; lent ones close when their holders let go.
  ~ConnectionPool();

  // An idle connection to the file now at `path`, else what `open()` returns (a
  // `std::expected<Connection, E>`), adopted by the pool when it succeeds.
  template <class Open>
  auto checkout(const std::string& path, Open&& open) -> decltype(open()) {
    if (std::optional<Connection> idle = take(path)) return std::move(*idle);
    const std::optional<FileId> before = identity(path);
    auto made = open();
    if (made) adopt(path, before, *made);
    return made;
  }

  // Closes the idle connections of `path`; the ones lent now are not taken back.
  void close_path(const std::string& path);
  std::size_t idle_count() const;

  struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
  };
  // The file a pooled connection was opened on (checked again at each lending); none for a
  // connection no pool lent.
  static std::optional<FileId> file_of(const Connection& conn);

 private:
  struct Core;

  static std::optional<FileId> identity(const std::string& path);
  std::optional<Connection> take(const std::string& path);
  // Marks `conn` as this pool's, unless the path names another file than `before` by now (none
  // before: the open made the file).
  void adopt(const std::string& path, std::optional<FileId> before, Connection& conn);

  std::shared_ptr<Core> core_;
};

}  // namespace calvorine_core::store::sqlite
