// The account's drafts side store ("drafts.db" in the data directory): the quick-capture `Draft`
// and its `Filed` record with their JSON codecs, every operation on drafts, the exchange's cursors,
// the store's replica id and the rule that settles a stored draft against a pulled one. Any
// thread; each caller opens its own connection, SQLite's busy time-out orders the writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/codec.h"
#include "store/error.h"
#include "store/sqlite.h"

namespace calvorine_core::store::drafts {

// Every key is written; an absent task label as null.
struct Filed {
  std::int64_t at = 0;
  std::string task_id;
  std::optional<std::string> task_label;
  bool operator==(const Filed&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Filed)

// All nine keys are written, absent values as null; a missing "body" reads as empty.
struct Draft {
  std::string id;
  std::string title;
  std::string body;
  std::int64_t captured_at = 0;
  std::optional<std::string> captured_on;
  std::int64_t updated_at = 0;
  std::string updated_by;
  std::optional<Filed> filed;
  std::optional<std::int64_t> discarded_at;
  bool operator==(const Draft&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Draft)

// The position of the last draft pulled from the service.
struct DraftCursor {
  std::int64_t updated_at = 0;
  std::string id;
  std::string updated_by;
  bool operator==(const DraftCursor&) const = default;
};
// (updated_at, id) of the last draft pushed.
using PushCursor = std::pair<std::int64_t, std::string>;

// Creates the folder, the file and its tables when missing.
Result<sqlite::Connection> open_in(const std::filesystem::path& data_dir);
// This file's own id of the machine, made on first need.
Result<std::string> ensure_replica_id(sqlite::Connection& db);

// The title is trimmed of surrounding white space, the body kept as given.
Result<Draft> capture(sqlite::Connection& db, const std::string& id, const std::string& title, const std::string& body,
                      const std::optional<std::string>& captured_on, const std::string& replica_id, std::int64_t now);
Result<Draft> edit(sqlite::Connection& db, const std::string& id, const std::string& title, const std::string& body,
                   const std::string& replica_id, std::int64_t now);
Result<Draft> discard(sqlite::Connection& db, const std::string& id, const std::string& replica_id, std::int64_t now);
Result<Draft> mark_filed(sqlite::Connection& db, const std::string& id, const std::string& task_id,
                         const std::optional<std::string>& task_label, const std::string& replica_id,
                         std::int64_t now);
// The draft while it is open; else "no draft {}", "draft {} has already been filed[ as {}]" or
// "draft {} has been discarded".
Result<Draft> require_open(sqlite::Connection& db, const std::string& id);
Result<std::optional<Draft>> get(sqlite::Connection& db, const std::string& id);
// Inserts the row, or replaces every other column of the one with its id.
Result<void> put(sqlite::Connection& db, const Draft& draft);
// Open drafts, newest capture first, equal times by id descending.
Result<std::vector<Draft>> list_open(sqlite::Connection& db);
Result<std::uint64_t> open_count(sqlite::Connection& db);
// Drafts changed after the cursor (all without one), oldest change first, at most `limit`.
Result<std::vector<Draft>> since(sqlite::Connection& db, const std::optional<PushCursor>& after, std::int64_t limit);
// Whether a pulled draft replaces the stored one of the same id: open drafts converge on the
// last edit, closed ones on the first close, filing beats discarding, a close is never undone.
bool wins(const Draft& pulled, const Draft& stored);
// True when the pulled draft was written.
Result<bool> merge(sqlite::Connection& db, const Draft& pulled);
// Deletes drafts filed or discarded before `bound`; the number deleted.
Result<std::uint64_t> purge_tombstones(sqlite::Connection& db, std::int64_t bound);

// An unreadable stored cursor reads as none.
Result<std::optional<PushCursor>> push_cursor(sqlite::Connection& db);
Result<void> set_push_cursor(sqlite::Connection& db, std::int64_t updated_at, const std::string& id);
Result<std::optional<DraftCursor>> pull_cursor(sqlite::Connection& db);
Result<void> set_pull_cursor(sqlite::Connection& db, std::int64_t updated_at, const std::string& id,
                             const std::string& updated_by);

}  // namespace calvorine_core::store::drafts
