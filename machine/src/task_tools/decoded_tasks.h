// The decoded tasks get_task shares between sessions: the stored row parsed and hydrated, and its view for agents.
// Any tool-server request thread; `DecodedTasks::mutex_` guards the entries and the ledger watches, whose
// slots are immutable once made but for the look they were last found current at and their last read (atomics).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "json/value.h"
#include "task_tools/task_tools.h"

namespace calvorine_machine::mcp::tools {

// One task as get_task shows it: the task as the store hydrates it, the agent's view of it, and the
// whole reply when nothing outside the task adds to that view (no comments, labels or findings).
struct DecodedTask {
  Task task;
  json::Value agent;
  std::optional<std::string> reply;
};

// Parsing a task's stored row and its hydrating reads cost more than the rest of a get_task call,
// and an agent reads the same unchanged task again and again. An entry is used only while the
// stored row is the same text, the ledger's newest event is the same row (so no append anywhere
// in the ledger since: child counts and blocking tasks follow other tasks' rows) and the task's
// number is pending or not as it was. A connection no pool lent (its file unknown) and a task
// that waits on another project's tasks (their state is in another ledger) are decoded every time.
//
// With many agents reading at once, that one statement per call was the cost: every read
// transaction on a ledger takes the same shared-memory lock of SQLite's, so the callers queued on
// it. Each ledger file therefore has a watch of its own: a few connections that ask SQLite whether
// any connection of any process committed to the file since they last asked, and a caller asks on
// one of them itself (callers waiting on one shared look queued behind whichever thread ran it). An
// entry found current by the statement at some look stays current while no later look sees a commit.
// Those looks still queued on SQLite's locks, so once the file's write-ahead log is open a look reads
// the log index's header in the "-shm" file instead, which every commit rewrites, and takes no lock.
class LedgerWatch;

class DecodedTasks {
 public:
  // At most `capacity` tasks over all ledgers; the least recently read go first.
  explicit DecodedTasks(std::size_t capacity = 512) : capacity_(capacity) {}
  DecodedTasks(const DecodedTasks&) = delete;
  DecodedTasks& operator=(const DecodedTasks&) = delete;

  // The task `task_id` of the ledger `conn` is open on, as `events::get_task` reads it (the same
  // error when there is none). What it decodes is kept only when it reads inside a read snapshot.
  std::expected<std::shared_ptr<const DecodedTask>, StoreError> read(Connection& conn, std::string_view task_id);
  // The kept entry of the task when it still holds and carries its whole reply, checked with one
  // statement outside any transaction (its own read is the only one a repeated read needs); none
  // otherwise, and then the caller reads in a snapshot as before. Never decodes, never keeps.
  std::expected<std::shared_ptr<const DecodedTask>, StoreError> held_reply(Connection& conn, std::string_view task_id);
  // The kept entry of the task in the ledger file at `path` when the file's watch, looking now,
  // sees no commit since the look that last found the entry current, and it carries its whole
  // reply; none otherwise (the caller then checks on a connection). Needs no connection of the
  // caller's: with many agents reading at once, lending and taking back one per call cost more
  // than the rest of the check.
  std::shared_ptr<const DecodedTask> unchanged_reply(const std::string& path, std::string_view task_id);

  std::size_t size() const;
  // The one the tool host's calls share.
  static DecodedTasks& shared();

 private:
  struct Key {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::string task_id;
    bool operator<(const Key& o) const {
      return std::tie(device, inode, task_id) < std::tie(o.device, o.inode, o.task_id);
    }
  };
  // What an entry was decoded from, and what it decoded to.
  struct Slot {
    std::string data;
    std::int64_t newest_event = 0;
    bool number_pending = false;
    std::shared_ptr<const DecodedTask> decoded;
    // The watch's epoch at which the statement last found this slot current (0: never).
    mutable std::atomic<std::uint64_t> current_at{0};
    // When it was last read, on the monotonic clock: stamped by each reader without any lock, so
    // that the many sessions reading at once never wait for one another; eviction picks the oldest.
    mutable std::atomic<std::uint64_t> read_at{0};
  };

  std::shared_ptr<const Slot> find(const Key& key);
  // The task's stored row, the ledger's newest event and its pending number, in `slot`.
  static std::expected<void, StoreError> read_row(Connection& conn, std::string_view task_id, Slot& slot);
  static bool same_state(const Slot& held, const Slot& now);
  void keep(Key key, std::shared_ptr<const Slot> slot);
  // The file's watch, opened on first use on the file `conn` is open on; none when it cannot be.
  std::shared_ptr<LedgerWatch> watch_of(Connection& conn, std::uint64_t device, std::uint64_t inode);

  const std::size_t capacity_;
  mutable std::shared_mutex mutex_;  // guards index_ and watches_ (readers share it)
  std::map<Key, std::shared_ptr<const Slot>> index_;
  // By device and inode; a null watch is a file that could not be watched (checked by statement).
  // A watch is never dropped while this lives.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::shared_ptr<LedgerWatch>> watches_;
  // Counts the changes to index_ and watches_, each made under the lock: a request thread keeps
  // what its last `unchanged_reply` found for as long as the count stays the same, and so takes no
  // lock at all while its agent reads the same task again (every taking of it was contended).
  std::atomic<std::uint64_t> changes_{0};
  // Tells this one's found entries from those of one made later at the same address.
  static inline std::atomic<std::uint64_t> instances_{0};
  const std::uint64_t instance_ = instances_.fetch_add(1, std::memory_order_relaxed) + 1;
};

}  // namespace calvorine_machine::mcp::tools
