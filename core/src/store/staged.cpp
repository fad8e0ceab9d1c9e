/*
 * Keeps the events and trigger fires of a session's change set apart from the ledger until the set
 * is committed or discarded, and answers task reads as if the set had been applied. Rows go in
 * numbered by idx, and events_in reads them back in that order, on which commit and the overlays
 * rely. Commit appends the events to the ledger under their staged ids, while discard deletes the
 * rows; both first require the set to be open. The overlaid reads load the set's events once and
 * pass them through overlay_one for each task they look at.
 */
#include "store/staged.h"

#include <algorithm>
#include <set>
#include <utility>

#include "json/record.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "task_stream/fold.h"
#include "util/lists.h"
#include "util/uuid.h"

namespace calvorine_core::json {

template <>
constexpr auto record<store::staged::StagedFire> = [] {
  using F = store::staged::StagedFire;
  // The keys are literals of their own, so renaming a member leaves the JSON as it was, while
  // changing a key changes what readers of the JSON must look for.
  return record_def("StagedFire", field("id", &F::id), field("setId", &F::set_id), field("idx", &F::idx),
                    field("triggerId", &F::trigger_id), field("triggerName", &F::trigger_name),
                    field("arguments", &F::arguments), field("summary", &F::summary),
                    field("createdAt", &F::created_at));
}();

}  // namespace calvorine_core::json

namespace calvorine_core::store::staged {

CALVORINE_JSON_RECORD_IMPL(StagedFire)

namespace {

// The column order is what row_to_set reads by index, 0 to 4, so the two change together. The
// trailing space lets first_set append its WHERE clause directly.
constexpr const char* kSetColumns = "SELECT id, session_id, status, created_at, decided_at FROM change_sets ";

Result<ChangeSet> row_to_set(const sqlite::Statement& row) {
  ChangeSet set;
  set.id = CV_TRY(row.column_text(0));
  set.session_id = CV_TRY(row.column_text(1));
  const std::string status = CV_TRY(row.column_text(2));
  // These texts mirror status_text and the literals in the SQL below. A new status has to be added
  // in all of them, or its rows fail here as unknown instead of passing for some other status.
  if (status == "open") set.status = ChangeSetStatus::Open;
  else if (status == "committed") set.status = ChangeSetStatus::Committed;
  else if (status == "discarded") set.status = ChangeSetStatus::Discarded;
  else return std::unexpected(StoreError::other("unknown change set status: " + status));
  set.created_at = CV_TRY(row.column_i64(3));
  set.decided_at = CV_TRY(row.column_optional_i64(4));
  return set;
}

// The first row of a change_sets query whose only parameter is `param`.
Result<std::optional<ChangeSet>> first_set(Connection& conn, const std::string& where, std::string_view param) {
  // The clause becomes part of the SQL text, so callers pass literals only and hand the variable
  // value over as the bound parameter.
  auto stmt = CV_TRY(conn.prepare(kSetColumns + where));
  CV_TRY_VOID(stmt.bind(1, param));
  // No matching row is an ordinary answer, an empty optional, and is kept apart from a failed
  // read, which comes back as the error.
  if (!CV_TRY(stmt.step())) return std::optional<ChangeSet>{};
  return std::optional<ChangeSet>(CV_TRY(row_to_set(stmt)));
}

Result<std::optional<ChangeSet>> set_by_id(Connection& conn, std::string_view set_id) {
  return first_set(conn, "WHERE id = ?1", set_id);
}

// Commit and discard act only on a set that exists and is still open.
Result<void> require_open(Connection& conn, std::string_view set_id) {
  const auto set = CV_TRY(set_by_id(conn, set_id));
  if (!set) return std::unexpected(StoreError::other("no change set with id " + std::string(set_id)));
  if (set->status != ChangeSetStatus::Open)
    return std::unexpected(StoreError::other("change set " + std::string(set_id) + " is already " +
                                             std::string(status_text(set->status))));
  return {};
}

// The index for the next row of a set: one above the highest so far. For an empty set MAX gives
// NULL, COALESCE turns it into 0 and the first row gets 1; after 1, 2, 3 comes 4. The table name
// cannot be a bound parameter, so it is joined into the text and must be a literal.
Result<std::int64_t> next_idx(Connection& conn, const std::string& table, std::string_view set_id) {
  auto stmt = CV_TRY(conn.prepare("SELECT COALESCE(MAX(idx), 0) + 1 FROM " + table + " WHERE set_id = ?1"));
  CV_TRY_VOID(stmt.bind(1, set_id));
  // An aggregate without GROUP BY yields one row even when nothing matches, so the result of the
  // step needs no check for a missing row.
  CV_TRY(stmt.step());
  return CV_TRY(stmt.column_i64(0));
}

// Runs one write statement with the id as ?1. The time is bound as ?2 only when given, so a
// statement that mentions ?2 needs one: SQLite reads an unbound parameter as NULL, and decided_at
// would be stored empty.
Result<void> run(Connection& conn, const std::string& sql, std::string_view id, std::optional<std::int64_t> time) {
  auto stmt = CV_TRY(conn.prepare(sql));
  CV_TRY_VOID(stmt.bind(1, id));
  if (time) CV_TRY_VOID(stmt.bind(2, *time));
  CV_TRY(stmt.step());
  return {};
}

}  // namespace

std::string_view status_text(ChangeSetStatus status) {
  switch (status) {
    case ChangeSetStatus::Open: return "open";
    case ChangeSetStatus::Committed: return "committed";
    case ChangeSetStatus::Discarded: return "discarded";
  }
  // Reached only by a value outside the enumerators.
  return "open";
}

domain::Event StagedEvent::as_event() const {
  domain::Event e;
  e.id = id;
  e.task_id = task_id;
  e.seq = idx;
  e.hlc.wall = timestamp;
  // Events staged within the same millisecond or call share a wall time, so the index serves as
  // the counter that keeps them in staging order: the second event staged at 1000 is stamped
  // (1000, 2), after (1000, 1).
  e.hlc.counter = static_cast<std::uint32_t>(idx);
  e.actor = actor;
  e.timestamp = timestamp;
  e.payload = payload;
  return e;
}

// The query has no ORDER BY or LIMIT; it counts on a session having at most one open set, which
// ensure_open_set keeps by looking here before it inserts.
Result<std::optional<ChangeSet>> open_set(Connection& conn, std::string_view session_id) {
  return first_set(conn, "WHERE session_id = ?1 AND status = 'open'", session_id);
}

Result<ChangeSet> ensure_open_set(Connection& conn, std::string_view session_id, std::int64_t now) {
  // An existing set comes back with its own created_at; `now` matters only for a new one.
  if (auto found = CV_TRY(open_set(conn, session_id))) return *found;
  // Built by member order, and it must say the same as the row inserted below, because the caller
  // gets this object and not a fresh read.
  ChangeSet set{util::new_uuid_v4(), std::string(session_id), ChangeSetStatus::Open, now, std::nullopt};
  auto stmt = CV_TRY(conn.prepare(
      "INSERT INTO change_sets (id, session_id, status, created_at, decided_at) VALUES (?1, ?2, 'open', ?3, NULL)"));
  CV_TRY_VOID(stmt.bind_all(set.id, set.session_id, now));
  CV_TRY(stmt.step());
  return set;
}

// Takes the next index of the set, then stores the event with actor and payload as JSON text,
// which events_in parses back. The id made here is the one commit later looks for in the ledger,
// so it must not change between staging and commit.
Result<StagedEvent> stage(Connection& conn, std::string_view set_id, std::string_view task_id,
                          const domain::Actor& actor, const domain::EventPayload& payload, std::int64_t timestamp) {
  const std::int64_t idx = CV_TRY(next_idx(conn, "staged_events", set_id));
  StagedEvent staged{util::new_uuid_v4(), std::string(set_id), idx, std::string(task_id), actor, timestamp, payload};
  const std::string actor_json = json::to_text(actor);
  const std::string payload_json = domain::write_payload(payload);
  auto stmt = CV_TRY(conn.prepare(
      "INSERT INTO staged_events (id, set_id, idx, task_id, actor, timestamp, payload) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
  CV_TRY_VOID(stmt.bind_all(staged.id, staged.set_id, idx, staged.task_id, actor_json, timestamp, payload_json));
  CV_TRY(stmt.step());
  return staged;
}

Result<StagedTask> stage_created_task(Connection& conn, std::string_view set_id, const domain::Actor& actor,
                                      std::string_view title, const std::optional<std::string>& parent_id,
                                      const std::optional<std::string>& base_branch, bool provisional,
                                      std::int64_t timestamp) {
  // The number is fixed here because it goes into the payload, which commit appends unchanged.
  // Commit notes it in pending_numbers only when its own `provisional` is set, so both calls need
  // the same flag.
  const std::int64_t number =
      provisional ? CV_TRY(events::next_provisional_number(conn)) : CV_TRY(events::next_task_number(conn));
  StagedTask task{util::new_uuid_v4(), number};
  domain::payload::TaskCreated created{number, std::string(title), parent_id, base_branch};
  // The task exists only as this event until commit; its new id is what later staged events and
  // the overlays use to refer to it.
  CV_TRY(stage(conn, set_id, task.task_id, actor, created, timestamp));
  return task;
}

Result<StagedFire> stage_fire(Connection& conn, std::string_view set_id, std::string_view trigger_id,
                              std::string_view trigger_name, const json::StringMap& arguments,
                              std::string_view summary, std::int64_t created_at) {
  // Numbered from staged_fires alone, so a set can hold an event 1 and a fire 1, and the two
  // numbers say nothing about which was staged first.
  const std::int64_t idx = CV_TRY(next_idx(conn, "staged_fires", set_id));
  StagedFire fire{util::new_uuid_v4(), std::string(set_id), idx,       std::string(trigger_id), std::string(trigger_name),
                  arguments,           std::string(summary), created_at};
  const std::string arguments_json = json::to_text(arguments);
  auto stmt = CV_TRY(conn.prepare(
      "INSERT INTO staged_fires (id, set_id, idx, trigger_id, trigger_name, arguments, summary, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
  CV_TRY_VOID(stmt.bind_all(fire.id, fire.set_id, idx, fire.trigger_id, fire.trigger_name, arguments_json, fire.summary,
                            created_at));
  CV_TRY(stmt.step());
  return fire;
}

// Column indices below follow the SELECT list. ORDER BY idx is essential: commit appends, and the
// overlays apply, in the order of this vector, so a task's creation has to come before its later
// changes.
Result<std::vector<StagedEvent>> events_in(Connection& conn, std::string_view set_id) {
  auto stmt = CV_TRY(conn.prepare(
      "SELECT id, set_id, idx, task_id, actor, timestamp, payload FROM staged_events WHERE set_id = ?1 ORDER BY idx"));
  CV_TRY_VOID(stmt.bind(1, set_id));
  std::vector<StagedEvent> out;
  while (CV_TRY(stmt.step())) {
    StagedEvent e;
    e.id = CV_TRY(stmt.column_text(0));
    e.set_id = CV_TRY(stmt.column_text(1));
    e.idx = CV_TRY(stmt.column_i64(2));
    e.task_id = CV_TRY(stmt.column_text(3));
    e.actor = CV_TRY(json::from_text<domain::Actor>(CV_TRY(stmt.column_text(4))));
    e.timestamp = CV_TRY(stmt.column_i64(5));
    e.payload = CV_TRY(domain::read_payload(CV_TRY(stmt.column_text(6))));
    out.push_back(std::move(e));
  }
  return out;
}

// Works after a commit too, since commit leaves the staged rows in place and only discard deletes
// them. A set without fires gives an empty vector.
Result<std::vector<StagedFire>> fires_in(Connection& conn, std::string_view set_id) {
  auto stmt = CV_TRY(conn.prepare(
      "SELECT id, set_id, idx, trigger_id, trigger_name, arguments, summary, created_at "
      "FROM staged_fires WHERE set_id = ?1 ORDER BY idx"));
  CV_TRY_VOID(stmt.bind(1, set_id));
  std::vector<StagedFire> out;
  while (CV_TRY(stmt.step())) {
    StagedFire f;
    f.id = CV_TRY(stmt.column_text(0));
    f.set_id = CV_TRY(stmt.column_text(1));
    f.idx = CV_TRY(stmt.column_i64(2));
    f.trigger_id = CV_TRY(stmt.column_text(3));
    f.trigger_name = CV_TRY(stmt.column_text(4));
    f.arguments = CV_TRY(json::from_text<json::StringMap>(CV_TRY(stmt.column_text(5))));
    f.summary = CV_TRY(stmt.column_text(6));
    f.created_at = CV_TRY(stmt.column_i64(7));
    out.push_back(std::move(f));
  }
  return out;
}

// Walks the staged events in idx order, appending each under its staged id, and changes the set's
// status at the end. The ledger gets `now` as the time, not the timestamp noted at staging.
Result<std::vector<std::string>> commit(Connection& conn, std::string_view set_id, bool provisional, std::int64_t now) {
  CV_TRY_VOID(require_open(conn, set_id));
  const auto staged = CV_TRY(events_in(conn, set_id));
  std::vector<std::string> touched;
  for (const StagedEvent& e : staged) {
    // Noted before the check for an earlier append, so a repeated commit reports the same tasks as
    // an uninterrupted one. Events on A, B, A give A, B.
    if (std::find(touched.begin(), touched.end(), e.task_id) == touched.end()) touched.push_back(e.task_id);
    // An event an earlier, interrupted commit already appended is not appended again.
    if (CV_TRY(events::event_exists(conn, e.id))) continue;
    CV_TRY(events::append_event_with_id(conn, e.id, e.task_id, e.actor, e.payload, now));
    const auto* created = e.payload.get_if<domain::payload::TaskCreated>();
    // Only the creation of a task carries a number, and only a provisional one has to be
    // remembered.
    if (!provisional || !created) continue;
    // OR IGNORE keeps a row that is already there for the task instead of failing the commit on a
    // conflict.
    auto stmt = CV_TRY(conn.prepare("INSERT OR IGNORE INTO pending_numbers (task_id, provisional) VALUES (?1, ?2)"));
    CV_TRY_VOID(stmt.bind(1, e.task_id));
    CV_TRY_VOID(stmt.bind(2, created->number));
    CV_TRY(stmt.step());
  }
  // Has to come last: require_open turns away a set that is no longer open, so marking it earlier
  // would bar a second run from appending what an interrupted one left out.
  CV_TRY_VOID(run(conn, "UPDATE change_sets SET status = 'committed', decided_at = ?2 WHERE id = ?1", set_id, now));
  return touched;
}

// May be repeated after a failure, because deleting rows that are already gone matches nothing and
// succeeds. A committed set is refused, so its staged rows stay.
Result<void> discard(Connection& conn, std::string_view set_id, std::int64_t now) {
  CV_TRY_VOID(require_open(conn, set_id));
  CV_TRY_VOID(run(conn, "DELETE FROM staged_events WHERE set_id = ?1", set_id, std::nullopt));
  CV_TRY_VOID(run(conn, "DELETE FROM staged_fires WHERE set_id = ?1", set_id, std::nullopt));
  // Last, so that a failure above leaves the set open.
  return run(conn, "UPDATE change_sets SET status = 'discarded', decided_at = ?2 WHERE id = ?1", set_id, now);
}

Result<std::optional<ChangeSet>> unacknowledged_discard(Connection& conn, std::string_view session_id) {
  // Read before the update below, which would otherwise leave nothing for this query to find.
  auto found = CV_TRY(first_set(
      conn, "WHERE session_id = ?1 AND status = 'discarded' AND acknowledged = 0 ORDER BY decided_at DESC LIMIT 1",
      session_id));
  if (!found) return found;
  // Covers more than the set returned: with discards decided at 100 and 200, the call returns the
  // one from 200 and marks both, so the next call finds none and the older one is not reported
  // late.
  CV_TRY_VOID(
      run(conn, "UPDATE change_sets SET acknowledged = 1 WHERE session_id = ?1 AND status = 'discarded'", session_id,
          std::nullopt));
  return found;
}

// ---- Overlaid reads ----------------------------------------------------------------------------

namespace {

// The last staged parent change of each task, in order of each task's first one.
using ParentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Reduces a chain of moves to its net result. X to A, Y to B, then X to top level gives (X, none),
// (Y, B); an empty parent here means top level, not "unchanged".
ParentChanges parent_changes(std::span<const StagedEvent> staged) {
  ParentChanges changes;
  for (const StagedEvent& e : staged) {
    const auto* changed = e.payload.get_if<domain::payload::ParentChanged>();
    if (!changed) continue;
    auto at = std::find_if(changes.begin(), changes.end(), [&](const auto& c) { return c.first == e.task_id; });
    if (at == changes.end()) changes.emplace_back(e.task_id, changed->parent_id);
    else at->second = changed->parent_id;
  }
  return changes;
}

// A child's parent before the set: the ledger's, else that of its first staged task_created with a parent.
Result<std::optional<std::string>> parent_before(Connection& conn, std::span<const StagedEvent> staged,
                                                 std::string_view child) {
  auto ledger = events::get_task(conn, child);
  // The ledger's answer stands even when it is empty: a top-level task there had no parent before
  // the set.
  if (ledger) return std::move(ledger->parent_id);
  for (const StagedEvent& e : staged) {
    if (e.task_id != child) continue;
    const auto* created = e.payload.get_if<domain::payload::TaskCreated>();
    if (created && created->parent_id) return created->parent_id;
  }
  return std::optional<std::string>{};
}

}  // namespace

std::vector<std::string> staged_created_ids(std::span<const StagedEvent> staged) {
  std::vector<std::string> ids;
  for (const StagedEvent& e : staged)
    if (e.payload.get_if<domain::payload::TaskCreated>()) ids.push_back(e.task_id);
  return ids;
}

// Three cases: a task in the ledger gets the staged events on top, one the ledger does not know is
// folded from them, and any other read error is returned. The sub-task count is corrected
// afterwards, since it depends on events of other tasks. `staged` must be in idx order.
Result<std::optional<domain::Task>> overlay_one(Connection& conn, std::span<const StagedEvent> staged,
                                                std::string_view task_id) {
  std::vector<domain::Event> own;
  for (const StagedEvent& e : staged)
    if (e.task_id == task_id) own.push_back(e.as_event());

  std::optional<domain::Task> task;
  auto ledger = events::get_task(conn, task_id);
  if (ledger) {
    task = std::move(*ledger);
    for (const domain::Event& e : own) task->apply(e);
  } else if (ledger.error().kind() == StoreError::Kind::TaskNotFound) {
    // With no creation among the events there is no task to show, and the empty result goes back
    // before any counting.
    task = task_stream::fold_task(own);
    if (!task) return task;
  } else {
    // Only "not found" may lead to folding; taking another failure for it would present an
    // existing task as missing.
    return std::unexpected(std::move(ledger).error());
  }

  // Counts each creation under the parent it names, even if the task is moved later in the set;
  // the loop below makes up for such moves.
  for (const StagedEvent& e : staged) {
    const auto* created = e.payload.get_if<domain::payload::TaskCreated>();
    if (created && created->parent_id == task_id) ++task->child_count;
  }
  // Compares the parent before the set with the last one in it, so only the net move counts. A
  // task created under P and then moved to Q gets +1 at P above and -1 here, and +1 at Q here. A
  // ledger task moved from P to Q and back changes neither.
  for (const auto& [child, new_parent] : parent_changes(staged)) {
    // A task's own move changes its parents' counts, not its own.
    if (child == task_id) continue;
    const auto old_parent = CV_TRY(parent_before(conn, staged, child));
    const bool was = old_parent == task_id;
    const bool now = new_parent == task_id;
    if (now && !was) ++task->child_count;
    if (was && !now) --task->child_count;
  }
  return task;
}

// When the set has no events, the ledger's task comes back as it is.
Result<std::optional<domain::Task>> task_overlaid(Connection& conn, std::string_view set_id, std::string_view task_id) {
  const auto staged = CV_TRY(events_in(conn, set_id));
  return overlay_one(conn, staged, task_id);
}

Result<std::vector<domain::Task>> list_tasks_overlaid(Connection& conn, std::string_view set_id) {
  const auto staged = CV_TRY(events_in(conn, set_id));
  std::vector<domain::Task> created;
  for (const std::string& id : staged_created_ids(staged)) {
    auto task = CV_TRY(overlay_one(conn, staged, id));
    // The parent is tested after the overlay, as a task created at top level may have been moved
    // under another one later in the set.
    if (task && !task->parent_id) created.push_back(std::move(*task));
  }
  std::reverse(created.begin(), created.end());  // the task created last comes first
  // Read after the reversal, so the ledger's tasks keep the order list_tasks gives them. With T1
  // and T3 created at top level and T2 under a parent, the result is T3, T1, then these.
  const auto ledger = CV_TRY(events::list_tasks(conn));
  for (const domain::Task& t : ledger) {
    auto task = CV_TRY(overlay_one(conn, staged, t.id));
    if (task && !task->parent_id) created.push_back(std::move(*task));
  }
  return created;
}

// Two passes: first the ledger's sub-tasks whose overlaid parent is still this one, then every
// task the set touches that has ended up here, whether created or moved in.
Result<std::vector<domain::Task>> list_subtasks_overlaid(Connection& conn, std::string_view set_id,
                                                         std::string_view parent_id) {
  const auto staged = CV_TRY(events_in(conn, set_id));
  std::vector<domain::Task> out;
  std::vector<std::string> taken;
  const auto ledger = CV_TRY(events::list_subtasks(conn, parent_id));
  for (const domain::Task& t : ledger) {
    auto task = CV_TRY(overlay_one(conn, staged, t.id));
    if (!task || task->parent_id != parent_id) continue;
    taken.push_back(task->id);
    out.push_back(std::move(*task));
  }
  std::vector<std::string> staged_ids;
  for (const StagedEvent& e : staged)
    if (!util::contains(staged_ids, e.task_id)) staged_ids.push_back(e.task_id);
  for (const std::string& id : staged_ids) {
    // Prevents listing a sub-task twice when the set also has events for it. One that was moved
    // away is not in `taken`; it is overlaid again and fails the parent test below as it did
    // above.
    if (util::contains(taken, id)) continue;
    auto task = CV_TRY(overlay_one(conn, staged, id));
    if (task && task->parent_id == parent_id) out.push_back(std::move(*task));
  }
  return out;
}

// Climbs one overlaid parent at a time. With C under B under A, asking for A above C compares B,
// then A, and answers true. The start itself is not compared, so a task is not its own ancestor
// unless a cycle leads back to it.
Result<bool> is_ancestor_overlaid(Connection& conn, std::string_view set_id, std::string_view ancestor_id,
                                  std::string_view task_id) {
  const auto staged = CV_TRY(events_in(conn, set_id));
  std::set<std::string, std::less<>> visited;
  std::string current(task_id);
  while (true) {
    // An id seen before means the chain loops, and without this check the walk would not end.
    if (!visited.insert(current).second) return false;
    const auto task = CV_TRY(overlay_one(conn, staged, current));
    if (!task || !task->parent_id) return false;
    if (*task->parent_id == ancestor_id) return true;
    current = *task->parent_id;
  }
}

// Depth-first search over overlaid_successors with an explicit stack. `to` is compared only as a
// successor, so `from` equal to `to` gives true only when a cycle leads back.
Result<bool> depends_transitively_overlaid(Connection& conn, std::string_view set_id, std::string_view from,
                                           std::string_view to) {
  const auto staged = CV_TRY(events_in(conn, set_id));
  std::vector<std::string> stack{std::string(from)};
  std::set<std::string, std::less<>> visited;
  while (!stack.empty()) {
    std::string id = std::move(stack.back());
    stack.pop_back();
    // An id can be on the stack more than once when several tasks lead to it; it is expanded the
    // first time only, which also ends cycles.
    if (!visited.insert(id).second) continue;
    const auto task = CV_TRY(overlay_one(conn, staged, id));
    // A dependency may name a task that neither the ledger nor the set has; it leads nowhere and
    // is no error.
    if (!task) continue;
    const auto successors = CV_TRY(overlaid_successors(conn, staged, id, *task));
    for (const std::string& next : successors) {
      if (next == to) return true;
      stack.push_back(next);
    }
  }
  return false;
}

Result<std::vector<std::string>> overlaid_successors(Connection& conn, std::span<const StagedEvent> staged,
                                                     std::string_view task_id, const domain::Task& task) {
  std::vector<std::string> out = task.depends_on;
  {
    // Gives the sub-tasks as the ledger has them, before the set; the two loops below bring in the
    // set's changes.
    auto stmt = CV_TRY(conn.prepare("SELECT id FROM task_state WHERE parent_id = ?1"));
    CV_TRY_VOID(stmt.bind(1, task_id));
    while (CV_TRY(stmt.step())) out.push_back(CV_TRY(stmt.column_text(0)));
  }
  for (const std::string& id : staged_created_ids(staged)) {
    if (id == task_id) continue;
    // The overlaid parent decides, so a task created here and moved elsewhere within the set is
    // not added.
    const auto child = CV_TRY(overlay_one(conn, staged, id));
    if (child && child->parent_id == task_id && !util::contains(out, id)) out.push_back(id);
  }
  for (const auto& [child, new_parent] : parent_changes(staged)) {
    const bool listed = util::contains(out, child);
    const bool here = new_parent == task_id;
    if (listed && !here) std::erase(out, child);
    // Brings in a ledger task the set moves here, which neither the task_state query nor the list
    // of created tasks can show.
    if (!listed && here) out.push_back(child);
  }
  return out;
}

}  // namespace calvorine_core::store::staged
