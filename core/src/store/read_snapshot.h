// A run of reads on one connection in one snapshot. Belongs to the thread that holds the
// connection, like the connection itself.
#pragma once

#include "store/sqlite.h"

namespace calvorine_core::store::sqlite {

// A deferred BEGIN for a run of reads, so they share one snapshot and take the ledger's read lock
// once; nothing is opened when the connection is inside a transaction already. Reads only: a
// write would have to upgrade it. end() (or the destructor) commits, and rolls back when that
// fails, so the connection is never left inside it. The connection must outlive it.
class ReadSnapshot {
 public:
  explicit ReadSnapshot(Connection& connection);
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;
  ~ReadSnapshot() { end(); }

  void end();

 private:
  Connection& connection_;
  bool open_ = false;
};

}  // namespace calvorine_core::store::sqlite
