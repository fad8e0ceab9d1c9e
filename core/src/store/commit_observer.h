// The process-wide listener told of every ledger change after it committed: the ledger file and the streams it touched.
// Any thread; the listener slot is guarded by a reader-writer lock, and the listener runs on the committing thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "store/sqlite.h"

namespace calvorine_core::store::commit_observer {

struct Change {
  std::string db_path;               // the ledger file as SQLite names it (absolute)
  std::vector<std::string> streams;  // task ids, or the project stream, each once
};

using Listener = std::function<void(const Change&)>;

// Makes `listener` the process-wide one (empty removes it), dropping the one before.
void install(Listener listener);

// Tells the listener, if any, that `streams` of the ledger behind `conn` changed. Call only once
// the change has committed, so a page that refetches on it reads the new state. Never throws: a
// listener's failure must not turn a stored change into a refused one.
void committed(const sqlite::Connection& conn, std::vector<std::string> streams);

}  // namespace calvorine_core::store::commit_observer
