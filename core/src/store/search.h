// The task search queue and full-text index of a ledger: which kinds change indexed text, queueing,
// rebuilding and draining. Free functions over a ledger connection; the caller's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/error.h"
#include "store/sqlite.h"

namespace calvorine_core::store::search {

// Turns a task's text into one vector for task_vectors.
class Embedder {
 public:
  virtual ~Embedder() = default;
  virtual Result<std::vector<float>> embed(std::string_view text) = 0;
};

// True for the kinds that change text the index holds.
bool touches_indexed_text(std::string_view kind);
// Queues the task, keeping an earlier queue time; inside the caller's transaction.
sqlite::Result<void> mark_dirty(sqlite::Connection& conn, std::string_view task_id, std::int64_t queued_at);
// Empties the search tables and queues every task; inside the caller's transaction.
Result<void> rebuild(sqlite::Connection& conn, std::int64_t queued_at);
// Indexes every queued task with queued_at <= limit (all without one) in a transaction of its own.
Result<void> drain_inner(sqlite::Connection& conn, std::optional<std::int64_t> limit, Embedder* embedder);
// Queues every task (keeping earlier times) in a transaction of its own, then drains the queue.
Result<void> backfill(sqlite::Connection& conn, std::int64_t queued_at);

}  // namespace calvorine_core::store::search
