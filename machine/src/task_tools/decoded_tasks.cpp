#include "task_tools/decoded_tasks.h"

#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "json/write.h"
#include "store/events_tasks.h"
#include "store/sqlite_pool.h"

namespace calvorine_machine::mcp::tools {

namespace events = calvorine_core::store::events;
using calvorine_core::store::sqlite::ConnectionPool;

namespace {

// The row, the ledger's newest event and the pending number in one statement: one step decides
// whether an entry still holds.
constexpr const char* kRead =
    "SELECT data, coalesce((SELECT max(rowid) FROM events), 0), "
    "EXISTS(SELECT 1 FROM pending_numbers WHERE task_id = ?1) FROM task_state WHERE id = ?1";

std::expected<std::shared_ptr<const DecodedTask>, StoreError> decode(Connection& conn, const std::string& data) {
  auto made = std::make_shared<DecodedTask>();
  made->task = CV_TRY(events::hydrate_task(conn, data));
  made->agent = CV_TRY(agent_json(made->task));
  const json::Value* comments = made->agent.find("comments");
  const bool commented = comments != nullptr && comments->is_array() && !comments->as_array().empty();
  if (!commented && made->task.labels.empty() && made->task.review_findings.empty()) {
    made->reply = calvorine_core::json::to_string_pretty(made->agent);
  }
  return std::shared_ptr<const DecodedTask>(std::move(made));
}

}  // namespace

std::expected<void, StoreError> DecodedTasks::read_row(Connection& conn, std::string_view task_id, Slot& slot) {
  auto stmt = CV_TRY(conn.prepare(kRead));
  CV_TRY_VOID(stmt.bind(1, task_id));
  if (!CV_TRY(stmt.step())) return std::unexpected(StoreError::task_not_found(std::string(task_id)));
  slot.data = CV_TRY(stmt.column_text(0));
  slot.newest_event = CV_TRY(stmt.column_i64(1));
  slot.number_pending = CV_TRY(stmt.column_i64(2)) != 0;
  return {};
}

bool DecodedTasks::same_state(const Slot& held, const Slot& now) {
  return held.newest_event == now.newest_event && held.number_pending == now.number_pending && held.data == now.data;
}

std::expected<std::shared_ptr<const DecodedTask>, StoreError> DecodedTasks::held_reply(Connection& conn,
                                                                                      std::string_view task_id) {
  const std::optional<ConnectionPool::FileId> file = ConnectionPool::file_of(conn);
  // Inside a transaction the caller's snapshot decides; outside a pool nothing is kept anyway.
  if (!file || conn.in_transaction()) return nullptr;
  auto held = find(Key{file->device, file->inode, std::string(task_id)});
  if (!held || !held->decoded->reply) return nullptr;
  Slot now;
  CV_TRY_VOID(read_row(conn, task_id, now));
  if (!same_state(*held, now)) return nullptr;
  return held->decoded;
}

std::expected<std::shared_ptr<const DecodedTask>, StoreError> DecodedTasks::read(Connection& conn,
                                                                                std::string_view task_id) {
  auto slot = std::make_shared<Slot>();
  CV_TRY_VOID(read_row(conn, task_id, *slot));
  const std::optional<ConnectionPool::FileId> file = ConnectionPool::file_of(conn);
  std::optional<Key> key;
  if (file) key = Key{file->device, file->inode, std::string(task_id)};
  if (key) {
    if (auto held = find(*key); held && same_state(*held, *slot)) return held->decoded;
  }
  slot->decoded = CV_TRY(decode(conn, slot->data));
  auto decoded = slot->decoded;
  // Kept only when read in a read snapshot: outside one the hydrating reads may see a later ledger
  // than the row did, and a write transaction's rows may still be rolled back.
  const bool snapshot = sqlite3_txn_state(conn.raw(), "main") == SQLITE_TXN_READ;
  if (key && snapshot && decoded->task.upstream_depends_on.empty()) keep(std::move(*key), std::move(slot));
  return decoded;
}

std::shared_ptr<const DecodedTasks::Slot> DecodedTasks::find(const Key& key) {
  std::shared_lock lock(mutex_);
  auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  it->second.read_at.store(reads_.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  return it->second.slot;
}

void DecodedTasks::keep(Key key, std::shared_ptr<const Slot> slot) {
  std::shared_ptr<const Slot> dropped;  // let go outside the lock
  std::unique_lock lock(mutex_);
  if (capacity_ == 0) return;
  const std::uint64_t now = reads_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (auto it = index_.find(key); it != index_.end()) {
    dropped = std::exchange(it->second.slot, std::move(slot));
    it->second.read_at.store(now, std::memory_order_relaxed);
    return;
  }
  if (index_.size() >= capacity_) {
    // A pass over the entries, only when a new one is made while full: far rarer than reads.
    auto oldest = std::min_element(index_.begin(), index_.end(), [](const auto& a, const auto& b) {
      return a.second.read_at.load(std::memory_order_relaxed) < b.second.read_at.load(std::memory_order_relaxed);
    });
    dropped = std::move(oldest->second.slot);
    index_.erase(oldest);
  }
  auto [made, inserted] = index_.try_emplace(std::move(key));
  made->second.slot = std::move(slot);
  made->second.read_at.store(now, std::memory_order_relaxed);
}

std::size_t DecodedTasks::size() const {
  std::shared_lock lock(mutex_);
  return index_.size();
}

DecodedTasks& DecodedTasks::shared() {
  static auto* tasks = new DecodedTasks();
  return *tasks;
}

}  // namespace calvorine_machine::mcp::tools
