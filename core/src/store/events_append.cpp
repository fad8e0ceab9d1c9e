// The one path by which this machine writes events into a ledger.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <span>
#include <utility>

#include "domain/payloads/notes.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "json/codec.h"
#include "store/commit_observer.h"
#include "store/events.h"
#include "store/events_internal.h"
#include "store/events_tasks.h"
#include "store/search.h"

namespace calvorine_core::store::events {

namespace detail {

// Leaves `last` unset, so the first append with this context reads its seq and the highest stamp
// from the ledger.
Result<AppendContext> append_context(Connection& conn) {
  AppendContext ctx;
  ctx.replica_id = CV_TRY(ensure_replica_id(conn));
  ctx.author_user_id = CV_TRY(author_user_id(conn));
  return ctx;
}

// Refuses both mismatches: a project event on a task's stream and a task event on the project
// stream.
Result<void> check_stream(std::string_view stream_id, const domain::EventPayload& payload) {
  const bool project_stream = stream_id == domain::kProjectStream;
  if (payload.on_project_stream() == project_stream) return {};
  return std::unexpected(StoreError::other("event " + std::string(payload.type_name()) +
                                           " does not belong on stream " + std::string(stream_id)));
}

// Runs before anything is written, so a refusal here leaves an open group usable; only a failure
// during the append itself marks the group as failed.
Result<void> check_local_event(std::string_view stream_id, const domain::EventPayload& payload) {
  CV_TRY_VOID(check_stream(stream_id, payload));
  // A NaN or infinity would be written as null and could never be read back.
  if (const auto* over = payload.get_if<domain::payload::NodeOverBudget>(); over && !std::isfinite(over->spent)) {
    return std::unexpected(StoreError::other("event node_over_budget carries a spent amount that is not a finite number"));
  }
  // Attachment ids become file names; only the UUID form can never name another path.
  if (const auto* attached = payload.get_if<domain::payload::FileAttached>();
      attached && !paths::is_uuid_text(attached->attachment.id)) {
    return std::unexpected(StoreError::other("attachment id is not a UUID: " + attached->attachment.id));
  }
  return {};
}

// Needs an open write transaction: seq and stamp are read first and inserted later, and another
// writer in between could take the same values. With `project` false the task's projection is left
// for the group's commit.
Result<domain::Event> append_in_transaction(Connection& conn, const AppendContext& ctx, std::string_view event_id,
                                            std::string_view stream_id, const domain::Actor& actor,
                                            const domain::EventPayload& payload, std::int64_t timestamp,
                                            bool project) {
  std::int64_t seq = 1;
  // The remembered seq is good only for the same stream: after seq 7 on it the next is 8. Another
  // stream has to ask the ledger.
  if (ctx.last && ctx.last->stream_id == stream_id) {
    seq = ctx.last->seq + 1;
  } else {
    // An empty stream has a null maximum, which becomes 0, so its first event gets seq 1.
    auto stmt = CV_TRY(conn.prepare("SELECT COALESCE(MAX(seq), 0) + 1 FROM events WHERE task_id = ?1"));
    CV_TRY_VOID(stmt.bind(1, stream_id));
    if (CV_TRY(stmt.step())) seq = CV_TRY(stmt.column_i64(0));
  }
  // Stamps are ordered over the whole ledger, so the remembered one serves whatever its stream. It
  // must still be the newest there: while a context is reused, an append that goes round it would
  // leave this value behind.
  const domain::Hlc highest = ctx.last ? ctx.last->stamp : CV_TRY(max_hlc(conn));
  // With (1000, 4) as the highest, a timestamp of 900 gives (1000, 5) and 1200 gives (1200, 0).
  // The event keeps the given timestamp even when its stamp runs ahead of it.
  const domain::Hlc stamp = next_local_stamp(highest, timestamp);

  domain::Event event;
  event.id = std::string(event_id);
  event.task_id = std::string(stream_id);
  event.seq = seq;
  event.hlc = stamp;
  event.replica_id = ctx.replica_id;
  event.actor = actor;
  event.timestamp = timestamp;
  event.payload = payload;
  event.author_user_id = ctx.author_user_id;

  const std::string actor_json = json::to_text(event.actor);
  const std::string payload_json = domain::write_payload(event.payload);
  const std::string_view type = event.payload.type_name();
  {
    auto ins = CV_TRY(conn.prepare(
        "INSERT INTO events (id, task_id, seq, type, actor, timestamp, payload, hlc_wall, hlc_counter, replica_id, "
        "author_user_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"));
    CV_TRY_VOID(ins.bind_all(event.id, event.task_id, event.seq, type, actor_json, event.timestamp, payload_json,
                             event.hlc.wall, static_cast<std::int64_t>(event.hlc.counter), event.replica_id,
                             event.author_user_id));
    CV_TRY_VOID(ins.step());
  }
  // The final number ends the pending one in the same transaction, so no reader sees the event
  // stored with its pending row still there.
  if (event.payload.get_if<domain::payload::NumberAssigned>() != nullptr) {
    auto del = CV_TRY(conn.prepare("DELETE FROM pending_numbers WHERE task_id = ?1"));
    CV_TRY_VOID(del.bind(1, stream_id));
    CV_TRY_VOID(del.step());
  }
  // Comes after the insert, so the projection is brought up to date with the event already in the
  // ledger.
  if (project && stream_id != domain::kProjectStream) {
    CV_TRY_VOID(project_appended(conn, stream_id, std::span<const domain::Event>(&event, 1)));
  }
  // Marked at once even when projections are deferred; being in the same transaction, the mark is
  // rolled back with the event.
  if (search::touches_indexed_text(type)) CV_TRY_VOID(search::mark_dirty(conn, stream_id, event.timestamp));
  return event;
}

}  // namespace detail

domain::Hlc next_local_stamp(domain::Hlc highest, std::int64_t timestamp) {
  return domain::next_stamp(highest, timestamp);
}

Result<domain::Hlc> max_hlc(Connection& conn) {
  // No filter on replica: pulled events count too, so the next local stamp also passes theirs. The
  // wall decides first, so (6, 0) is above (5, 9).
  auto stmt = CV_TRY(conn.prepare(
      "SELECT hlc_wall, hlc_counter FROM events ORDER BY hlc_wall DESC, hlc_counter DESC LIMIT 1"));
  if (!CV_TRY(stmt.step())) return domain::Hlc{};
  const std::int64_t wall = CV_TRY(stmt.column_i64(0));
  const std::int64_t counter = CV_TRY(stmt.column_i64(1));
  constexpr std::int64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // A counter beyond 32 bits (written before pulled rows were checked) must still be exceeded by
  // the next stamp; holding it at the maximum moves that stamp to the next wall.
  if (counter > kMax) return domain::Hlc{wall, std::numeric_limits<std::uint32_t>::max()};
  // A negative counter is raised to 0, because the cast would turn -1 into 4294967295.
  return domain::Hlc{wall, static_cast<std::uint32_t>(counter < 0 ? 0 : counter)};
}

namespace {

// The group open on this thread, if any: its connection, the streams its appends touched, and
// whether one of them failed part-way (then the group must not commit).
struct OpenGroup {
  // Compared by address, so the connection object must stay where it is while the group is open.
  Connection* conn = nullptr;
  std::vector<std::string> streams;
  bool failed = false;
  // Set by project_at_commit: the appends whose task projections the commit writes, in order.
  bool deferred = false;
  std::vector<domain::Event> unprojected;
};
// Owns the group: begin allocates it, and commit or the destructor frees it. Being per thread, it
// requires begin, the appends and the end of the group to happen on one thread.
thread_local OpenGroup* open_group = nullptr;

// Each task's projection taking its appends of the group at once, before the commit.
Result<void> project_group(Connection& conn, const OpenGroup& group) {
  // Tasks already handled. For appends to A, B, A the first pass hands both events of A over in
  // one call, the second those of B, and the third is skipped.
  std::vector<std::string> done;
  for (const auto& first : group.unprojected) {
    if (first.task_id == domain::kProjectStream) continue;
    if (std::find(done.begin(), done.end(), first.task_id) != done.end()) continue;
    done.push_back(first.task_id);
    std::vector<domain::Event> of_task;
    for (const auto& e : group.unprojected)
      if (e.task_id == first.task_id) of_task.push_back(e);
    CV_TRY_VOID(project_appended(conn, first.task_id, of_task));
  }
  return {};
}

}  // namespace

namespace detail {

bool group_open_on(const Connection& conn) { return open_group != nullptr && open_group->conn == &conn; }

Result<void> project_at_commit(Connection& conn) {
  if (open_group == nullptr || open_group->conn != &conn) {
    return std::unexpected(StoreError::other("no group of appends is open on this connection"));
  }
  // Affects later appends only; those made before this call have already had their projections
  // written.
  open_group->deferred = true;
  return {};
}

}  // namespace detail

AppendGroup::AppendGroup(Connection& conn, sqlite::ImmediateTransaction tx) : conn_(&conn), tx_(std::move(tx)) {}

AppendGroup::AppendGroup(AppendGroup&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)), tx_(std::move(other.tx_)) {
  // A moved-from optional still holds a value, so it is emptied here. The null conn_ keeps the
  // source's destructor from closing the group that now belongs to the new object.
  other.tx_.reset();
}

Result<AppendGroup> AppendGroup::begin(Connection& conn) {
  // Refused for any connection, not just this one, as the thread has a single slot for a group.
  if (open_group != nullptr) return std::unexpected(StoreError::other("a group of appends is already open on this thread"));
  // Begun before the group is registered, so a failure here leaves no group open.
  auto tx = CV_TRY(sqlite::ImmediateTransaction::begin(conn));
  open_group = new OpenGroup{&conn, {}, false, false, {}};
  return AppendGroup(conn, std::move(tx));
}

AppendGroup::~AppendGroup() {
  // Null after a commit or a move; then there is nothing left to close.
  if (conn_ == nullptr) return;
  delete std::exchange(open_group, nullptr);
  tx_.reset();  // rolls back
}

Result<void> AppendGroup::commit() {
  if (conn_ == nullptr || open_group == nullptr) return std::unexpected(StoreError::other("the group of appends is closed"));
  // The group and conn_ are both taken before anything can fail, so each way out from here leaves
  // the group closed and the destructor idle. A failed commit therefore cannot be retried, and tx_
  // has to be reset on every path below.
  std::unique_ptr<OpenGroup> group(std::exchange(open_group, nullptr));
  Connection& conn = *std::exchange(conn_, nullptr);
  // The failed append may have left its event row without the projection or search mark that
  // belongs to it, so the whole transaction is dropped.
  if (group->failed) {
    tx_.reset();
    return std::unexpected(StoreError::other("an append of the group failed, so none of them was stored"));
  }
  if (group->deferred) {
    // Written before the commit, so events and projections are stored together or not at all.
    if (auto projected = project_group(conn, *group); !projected) {
      tx_.reset();
      return projected;
    }
  }
  auto done = tx_->commit();
  // The transaction is ended before the observer is called, and the observer hears nothing when
  // the commit failed.
  tx_.reset();
  if (!done) return done;
  std::vector<std::string> streams;
  for (auto& s : group->streams) {
    // Keeps the order of first appearance: A, B, A is reported as A, B. A string is moved out only
    // when it is new to the list.
    if (std::find(streams.begin(), streams.end(), s) == streams.end()) streams.push_back(std::move(s));
  }
  // A group without appends commits silently.
  if (!streams.empty()) commit_observer::committed(conn, std::move(streams));
  return {};
}

namespace {

// Dereferences open_group unchecked, so callers first make sure that a group is open on this very
// connection.
Result<domain::Event> append_in_open_group(Connection& conn, const detail::AppendContext& ctx,
                                           std::string_view event_id, std::string_view stream_id,
                                           const domain::Actor& actor, const domain::EventPayload& payload,
                                           std::int64_t timestamp) {
  auto event =
      detail::append_in_transaction(conn, ctx, event_id, stream_id, actor, payload, timestamp, !open_group->deferred);
  if (!event) {
    // The caller may ignore the returned error and go on appending; the flag still makes the
    // commit refuse.
    open_group->failed = true;
    return event;
  }
  open_group->streams.push_back(event->task_id);
  // Kept as a copy, since the event is needed again when project_group runs at commit.
  if (open_group->deferred) open_group->unprojected.push_back(*event);
  return event;
}

}  // namespace

namespace detail {

Result<domain::Event> append_grouped(Connection& conn, AppendContext& ctx, std::string_view event_id,
                                     std::string_view stream_id, const domain::Actor& actor,
                                     const domain::EventPayload& payload, std::int64_t timestamp) {
  // Without a group this refuses rather than opening a transaction of its own, since the context's
  // remembered values hold only within one.
  if (open_group == nullptr || open_group->conn != &conn) {
    return std::unexpected(StoreError::other("no group of appends is open on this connection"));
  }
  CV_TRY_VOID(check_local_event(stream_id, payload));
  auto event = CV_TRY(append_in_open_group(conn, ctx, event_id, stream_id, actor, payload, timestamp));
  // Set only after success, so the next append with this context can skip both ledger reads, or
  // just the stamp's when its stream differs.
  ctx.last = AppendContext::Last{event.task_id, event.seq, event.hlc};
  return event;
}

}  // namespace detail

Result<domain::Event> append_event_with_id(Connection& conn, std::string_view event_id, std::string_view stream_id,
                                           const domain::Actor& actor, const domain::EventPayload& payload,
                                           std::int64_t timestamp) {
  CV_TRY_VOID(detail::check_local_event(stream_id, payload));
  // A fresh context for each call: seq and stamp are read from the ledger again, also inside a
  // group.
  const auto ctx = CV_TRY(detail::append_context(conn));
  // The event returned from a group is not yet committed and disappears if the group rolls back;
  // the observer is told by the group's commit instead.
  if (open_group != nullptr && open_group->conn == &conn) {
    return append_in_open_group(conn, ctx, event_id, stream_id, actor, payload, timestamp);
  }
  auto tx = CV_TRY(sqlite::ImmediateTransaction::begin(conn));
  // An error returns early and the transaction's destructor rolls the insert back.
  auto event = CV_TRY(detail::append_in_transaction(conn, ctx, event_id, stream_id, actor, payload, timestamp));
  CV_TRY_VOID(tx.commit());
  commit_observer::committed(conn, {event.task_id});
  return event;
}

Result<domain::Event> append_event(Connection& conn, std::string_view stream_id, const domain::Actor& actor,
                                   const domain::EventPayload& payload, std::int64_t timestamp) {
  return append_event_with_id(conn, domain::Event::new_id(), stream_id, actor, payload, timestamp);
}

Result<domain::Event> append_project_event(Connection& conn, const domain::Actor& actor,
                                           const domain::EventPayload& payload, std::int64_t timestamp) {
  return append_event(conn, domain::kProjectStream, actor, payload, timestamp);
}

Result<bool> event_exists(Connection& conn, std::string_view event_id) {
  // EXISTS yields one row holding 0 or 1, so the answer is in the value and not in whether a row
  // came.
  auto stmt = CV_TRY(conn.prepare("SELECT EXISTS(SELECT 1 FROM events WHERE id = ?1)"));
  CV_TRY_VOID(stmt.bind(1, event_id));
  if (!CV_TRY(stmt.step())) return false;
  return CV_TRY(stmt.column_i64(0)) != 0;
}

Result<std::unordered_set<std::string>> held_event_ids(Connection& conn, const std::vector<std::string>& ids) {
  std::unordered_set<std::string> held;
  if (ids.empty()) return held;
  // The ids travel as one JSON array, such as ["a","b"], in a single parameter, so the statement
  // stays the same and SQLite's limit on bound parameters does not matter however long the page
  // is.
  const std::string list = json::to_text(ids);
  auto stmt = CV_TRY(conn.prepare("SELECT id FROM events WHERE id IN (SELECT value FROM json_each(?1))"));
  CV_TRY_VOID(stmt.bind(1, std::string_view(list)));
  while (CV_TRY(stmt.step())) held.insert(CV_TRY(stmt.column_text(0)));
  return held;
}

}  // namespace calvorine_core::store::events
