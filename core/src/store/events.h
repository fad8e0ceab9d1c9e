// A project's ledger: open/migrate, metadata, the one append path, numbering counters, stream reads, pulled events, sync cursors.
// Free functions over a connection the caller owns and lends; one thread at a time per connection (others may share the file).
//
// The room `core/src/store` as a whole owns the per-project ledger on SQLite: appends,
// projections, queries, the lean task rows the cross-machine queries read (`store/task_rows.h`),
// search with its embedder, task vectors and their backfill, the waiting-work questions asked
// after a pull (`store/waiting_work.h`), and the sync cursor.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "domain/actor.h"
#include "domain/event.h"
#include "domain/event_payload.h"
#include "domain/hlc.h"
#include "store/error.h"
#include "store/paths.h"
#include "store/sqlite.h"
#include "store/sync.h"

namespace calvorine_core::store::events {

using sqlite::Connection;

// ---- Opening, metadata -------------------------------------------------------------------------

// Opens (creating when missing) the ledger of one project, configures and migrates it.
Result<Connection> open_in(const paths::DataDir& data_dir, std::string_view project_id);
// The schema batches, added columns, indexes, replica id and the versioned steps; idempotent.
Result<void> migrate(Connection& conn);
Result<std::string> ensure_replica_id(Connection& conn);
// The "author_user_id" metadata value; absent when unset.
Result<std::optional<std::string>> author_user_id(Connection& conn);
Result<std::optional<std::string>> meta_get(Connection& conn, std::string_view key);
Result<void> meta_set(Connection& conn, std::string_view key, std::string_view value);

// ---- Migrations --------------------------------------------------------------------------------

Result<std::int64_t> schema_version(Connection& conn);
Result<void> lift_labels_to_project_stream(Connection& conn);
Result<void> migrate_v2_hlc(Connection& conn, std::string_view replica_id);
Result<void> migrate_v3_label_case(Connection& conn);
Result<void> migrate_v4_session_owner(Connection& conn);
Result<void> migrate_v5_search_index(Connection& conn);
Result<void> migrate_v6_model_choice_by(Connection& conn);

// ---- Appending ---------------------------------------------------------------------------------

// The next local stamp after `highest` for an event at `timestamp`: (timestamp, 0) when it is
// ahead, else (highest wall, counter + 1); a counter at its 32-bit maximum moves the stamp to
// (highest wall + 1, 0) instead of wrapping.
domain::Hlc next_local_stamp(domain::Hlc highest, std::int64_t timestamp);
// The highest stamp in the ledger, (0, 0) when empty.
Result<domain::Hlc> max_hlc(Connection& conn);

// The one path by which this machine writes events. In one immediate transaction: stream check,
// next seq, next stamp, replica id and author, insert, pending number of a number_assigned
// cleared, task projection rewritten, search queue marked. Returns the stored event whole.
// The connection must not be inside a transaction.
Result<domain::Event> append_event_with_id(Connection& conn, std::string_view event_id, std::string_view stream_id,
                                           const domain::Actor& actor, const domain::EventPayload& payload,
                                           std::int64_t timestamp);
// The same with a fresh UUID v4 id.
Result<domain::Event> append_event(Connection& conn, std::string_view stream_id, const domain::Actor& actor,
                                   const domain::EventPayload& payload, std::int64_t timestamp);
// Appends that belong together committed at once (one sync instead of one each). While a group
// is open on this thread, `append_event` on its connection joins the group's transaction, and the
// commit observer hears of the streams once, after `commit`. A group left uncommitted, or one an
// append inside it failed, rolls every one of its appends back. One thread, one connection; no
// group inside another.
class AppendGroup {
 public:
  static Result<AppendGroup> begin(Connection& conn);
  AppendGroup(const AppendGroup&) = delete;
  AppendGroup& operator=(const AppendGroup&) = delete;
  AppendGroup(AppendGroup&& other) noexcept;
  AppendGroup& operator=(AppendGroup&&) = delete;
  ~AppendGroup();
  Result<void> commit();

 private:
  AppendGroup(Connection& conn, sqlite::ImmediateTransaction tx);
  Connection* conn_ = nullptr;  // null once committed or moved from
  std::optional<sqlite::ImmediateTransaction> tx_;
};
// append_event on "__project__".
Result<domain::Event> append_project_event(Connection& conn, const domain::Actor& actor,
                                           const domain::EventPayload& payload, std::int64_t timestamp);
Result<bool> event_exists(Connection& conn, std::string_view event_id);
// Which of `ids` the ledger holds, in one statement: a page pulled again costs one read, not one
// a row.
Result<std::unordered_set<std::string>> held_event_ids(Connection& conn, const std::vector<std::string>& ids);

// ---- Numbering ---------------------------------------------------------------------------------

// The next final number: never below the highest number in task_state, never handed out twice.
Result<std::int64_t> next_task_number(Connection& conn);
// The next provisional number (cloud-bound projects), from its own counter seeded the same way.
Result<std::int64_t> next_provisional_number(Connection& conn);
Result<std::vector<std::pair<std::string, std::int64_t>>> list_pending_numbers(Connection& conn);
Result<bool> is_number_pending(Connection& conn, std::string_view task_id);
Result<std::optional<std::int64_t>> max_task_number(Connection& conn);

// ---- Reading event streams ---------------------------------------------------------------------

// The ten columns every event read selects, in the order row_to_event reads them.
inline constexpr std::string_view kEventColumns =
    "id, task_id, seq, actor, timestamp, payload, hlc_wall, hlc_counter, replica_id, author_user_id";

// Why a row did not become an event: a row error (a column of the wrong storage type) fails the
// whole read; an unreadable event (bad id/seq/timestamp, actor or payload JSON) is the caller's choice.
struct RowTrouble {
  bool row_error = false;
  StoreError error;
};
// One row of kEventColumns, from the statement's current row.
std::expected<domain::Event, RowTrouble> row_to_event(const sqlite::Statement& row);

// A stream in replay order; unreadable events are skipped with a warning line on standard error.
Result<std::vector<domain::Event>> load_task_events(Connection& conn, std::string_view stream_id);
inline Result<std::vector<domain::Event>> list_events(Connection& conn, std::string_view stream_id) {
  return load_task_events(conn, stream_id);
}

// ---- Pulled events and sync cursors ------------------------------------------------------------

// A pulled event as the sync engine hands it over, payload unparsed.
struct RawEvent {
  std::string id;
  std::string task_id;
  std::int64_t seq = 0;
  std::string type;
  std::string actor;    // Actor JSON
  std::int64_t timestamp = 0;
  std::string payload;  // EventPayload JSON
  std::int64_t hlc_wall = 0;
  std::int64_t hlc_counter = 0;
  std::string replica_id;
  std::optional<std::string> author_user_id;
  bool operator==(const RawEvent&) const = default;
};

// A pulled event that was not stored, and why.
struct RefusedEvent {
  std::string id;
  std::string task_id;
  std::string reason;
  bool operator==(const RefusedEvent&) const = default;
};

struct RemoteInsert {
  std::vector<std::string> touched;   // streams that received a new event, first-seen order
  std::vector<RefusedEvent> refused;  // rows that failed their checks; the rest of the batch went in
  std::vector<RefusedEvent> held;     // rows of kinds this build does not know, kept aside for a later one
};

// Events after the cursor (from the first for the zero cursor), at most `limit`, in replay order;
// any unreadable row fails the call.
Result<std::vector<domain::Event>> events_after_cursor(Connection& conn, const sync::SyncCursor& cursor,
                                                       std::int64_t limit);
Result<std::int64_t> count_local_events_after_cursor(Connection& conn, const sync::SyncCursor& cursor,
                                                     std::string_view replica_id);
Result<std::optional<sync::SyncCursor>> notice_cursor(Connection& conn);
Result<void> set_notice_cursor(Connection& conn, const sync::SyncCursor& cursor);

// One immediate transaction per batch: each row checked (its type is its payload's tag, it belongs
// on its stream, its counter fits 32 bits), inserted unless its id is stored, then every touched
// task's read model brought up to date: its new events folded onto the stored state when they all
// follow what the task had, else its whole stream folded again. All stored or nothing, except
// refused rows.
// A row of a kind this build does not know (a newer build wrote it) is not refused but kept aside
// in the ledger's "held_events", outside the replay, so that the cursor may move past it.
Result<RemoteInsert> insert_remote_raw(Connection& conn, const std::vector<RawEvent>& events);
// What one pull remembers of the tasks its pages folded, so that a later page folds a task's new
// events onto it instead of reading the task's row back and parsing it. An entry is used only
// while the row still holds the text written from it, so a rolled-back page or another writer's
// change falls back to the row; while nothing but the pull's own pages wrote the ledger that is
// known without reading the row, and so is where the task's stream ends. Kept by the caller
// across the pages, on the pull's thread.
class PulledTasks {
 public:
  PulledTasks();
  ~PulledTasks();
  PulledTasks(PulledTasks&&) noexcept;
  PulledTasks& operator=(PulledTasks&&) noexcept;
  struct Entries;
  std::unique_ptr<Entries> entries;
};
// The same, folding onto and remembering in `folded`.
Result<RemoteInsert> insert_remote_raw(Connection& conn, const std::vector<RawEvent>& events, PulledTasks& folded);
// Once a build that knows more kinds opens the ledger, the held rows it can read enter the ledger
// as pulled rows (one transaction); the others stay held. Nothing to do for the build that held them.
Result<RemoteInsert> release_held_events(Connection& conn);
Result<RemoteInsert> insert_remote_events(Connection& conn, const std::vector<domain::Event>& events);
// Tracker events onto one task's stream, numbered after the stream's highest seq.
Result<RemoteInsert> append_tracker_events(
    Connection& conn, std::string_view task_id, std::string_view replica_id, const domain::Actor& actor,
    const std::vector<std::tuple<std::string, domain::Hlc, domain::EventPayload>>& events);
// Repository names the events mention, with counts, most mentioned first, then by name.
Result<std::vector<std::pair<std::string, std::uint64_t>>> referenced_repos(Connection& conn);

}  // namespace calvorine_core::store::events
