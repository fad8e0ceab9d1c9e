/*
 * Changes what a task waits on, inside its project or in an upstream one, and turns stored task
 * ids into whole tasks. Local waits are written and read back in one ledger hold, while upstream
 * waits are written first and the task is read in a later hold. The longer reads are also split
 * into several holds, so another thread's change can fall between two steps. Most lists therefore
 * drop a task that cannot be read; the walk up the parents reports the error instead.
 */
#include "cross_project/dependencies.h"

#include <algorithm>
#include <set>

#include "state/common.h"
#include "refusal_texts/texts_links.h"
#include "domain/payloads/task_fields.h"
#include "json/record.h"
#include "store/dependencies.h"
#include "store/events_tasks.h"
#include "cross_project/upstream_writes.h"

namespace calvorine_core::json {
using calvorine_lib::commands::TaskDependencies;
// The quoted strings are the JSON keys and stand apart from the member names, so a member can be
// renamed without changing the output. As an explicit specialization, this has to be declared
// before the first use of record<TaskDependencies>.
template <>
constexpr auto record<TaskDependencies> = record_def(
    "TaskDependencies", field("dependsOn", &TaskDependencies::depends_on), field("blocks", &TaskDependencies::blocks),
    field("upstream", &TaskDependencies::upstream), field("requestedBy", &TaskDependencies::requested_by));
}  // namespace calvorine_core::json

namespace calvorine_lib::commands {

CALVORINE_JSON_RECORD_IMPL(TaskDependencies)

namespace events = calvorine_core::store::events;
namespace deps = calvorine_core::store::dependencies;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Actor;
using calvorine_core::domain::EventPayload;

namespace {

// One hold of the lock for the store call and the read-back, so the answer holds the change; the
// sync engine is woken afterwards, also when nothing needed writing.
LinkResult<Task> change_dependency(AppState& state, const std::string& project_id, const std::string& task_id,
                                   const std::string& depends_on, bool add) {
  // Taken before the lock is asked for, so time spent waiting for it does not shift the event's
  // timestamp.
  const std::int64_t now = now_millis();
  auto task = with_project_ledger(state, project_id, [&](sqlite::Connection& conn) -> LinkResult<Task> {
    if (add) {
      // CV_TRY leaves the lambda, not the function: a refused change skips the read-back, lands in
      // task as the error and wakes nothing.
      CV_TRY(deps::add(conn, Actor::user(), task_id, depends_on, now));
    } else {
      CV_TRY(deps::remove(conn, Actor::user(), task_id, depends_on, now));
    }
    return events::get_task(conn, task_id);
  });
  if (task) notify_local_change(project_id);
  return task;
}

}  // namespace

LinkResult<Task> add_dependency(AppState& state, const std::string& project_id, const std::string& task_id,
                                const std::string& depends_on) {
  return change_dependency(state, project_id, task_id, depends_on, true);
}

LinkResult<Task> remove_dependency(AppState& state, const std::string& project_id, const std::string& task_id,
                                   const std::string& depends_on) {
  return change_dependency(state, project_id, task_id, depends_on, false);
}

// Works in stages: the local tasks from the ledger, the live session state laid over them, then
// the ties to other projects from the registry. The registry is entered only after the ledger hold
// has ended, so the two holds are not nested.
LinkResult<TaskDependencies> task_dependencies(AppState& state, const std::string& project_id,
                                               const std::string& task_id) {
  TaskDependencies out;
  auto first = with_project_ledger(state, project_id, [&](sqlite::Connection& conn) -> LinkResult<void> {
    const Task task = CV_TRY(events::get_task(conn, task_id));
    for (const auto& id : task.depends_on) {
      // A dependency that cannot be read is left out instead of failing the panel: with three ids
      // and one unreadable, two tasks are returned.
      if (auto t = events::get_task(conn, id)) out.depends_on.push_back(std::move(*t));
    }
    // Failing to list the dependents does end the call, since an empty list would claim that
    // nothing waits on this task.
    for (const auto& id : CV_TRY(deps::dependents_of(conn, task_id))) {
      if (auto t = events::get_task(conn, id)) out.blocks.push_back(std::move(*t));
    }
    return {};
  });
  if (!first) return std::unexpected(std::move(first).error());
  const std::string replica = this_replica_id(state, project_id);
  for (auto& t : out.depends_on) overlay_live_session(state, t, replica);
  for (auto& t : out.blocks) overlay_live_session(state, t, replica);
  // The first copy of the task lived only inside the lambda above. The upstream references come
  // from this later read and can be newer than the two lists; a task that has become unreadable
  // fails the call here.
  auto again = with_project_ledger(state, project_id, [&](sqlite::Connection& conn) { return events::get_task(conn, task_id); });
  if (!again) return std::unexpected(std::move(again).error());
  auto resolved = state.with_registry([&](store::Registry& reg) -> LinkResult<void> {
    for (const auto& ref : again->upstream_depends_on) out.upstream.push_back(upstream::UpstreamTaskView::resolve(reg, ref));
    if (again->requested_by) out.requested_by = upstream::UpstreamTaskView::resolve(reg, *again->requested_by);
    return {};
  });
  if (!resolved) return std::unexpected(std::move(resolved).error());
  return out;
}

// Takes one ledger hold per id. Duplicate ids give duplicate tasks, and a failed read shows only
// as a shorter result, so a caller that must know which id is missing has to compare.
std::vector<Task> resolve_dependencies(AppState& state, const std::string& project_id,
                                       const std::vector<std::string>& ids) {
  std::vector<Task> out;
  for (const auto& id : ids) {
    auto t = with_project_ledger(state, project_id, [&](sqlite::Connection& conn) { return events::get_task(conn, id); });
    if (t) out.push_back(std::move(*t));
  }
  return out;
}

// Uses only the id of the given task. The candidates come from one hold, and each is then read in
// a hold of its own together with its remaining blockers.
LinkResult<std::vector<UnblockedTask>> resolve_unblocked(AppState& state, const std::string& project_id,
                                                         const Task& task) {
  auto candidates = with_project_ledger(state, project_id,
                                        [&](sqlite::Connection& conn) { return deps::unblocked_by(conn, task.id); });
  if (!candidates) return std::unexpected(std::move(candidates).error());
  std::vector<UnblockedTask> out;
  for (const auto& c : *candidates) {
    auto read = with_project_ledger(state, project_id, [&](sqlite::Connection& conn) { return events::get_task(conn, c.id); });
    // The lock was released after the candidates were listed, so one that can no longer be read is
    // passed over.
    if (!read) continue;
    UnblockedTask u{std::move(*read), resolve_dependencies(state, project_id, c.other_blockers), c.is_parent};
    out.push_back(std::move(u));
  }
  return out;
}

// The start task itself is the first entry. No start id gives an empty list, while an unreadable
// task anywhere on the way up fails the whole call.
LinkResult<std::vector<Task>> resolve_ancestors(AppState& state, const std::string& project_id,
                                                const std::optional<std::string>& start_id) {
  std::vector<Task> out;
  if (!start_id) return out;
  std::string current = *start_id;
  // The bound also ends a loop among parents: if A and B name each other, the result is A, B, A, B
  // and so on up to ten entries.
  while (out.size() < 10) {
    auto t = with_project_ledger(state, project_id, [&](sqlite::Connection& conn) { return events::get_task(conn, current); });
    if (!t) return std::unexpected(std::move(t).error());
    out.push_back(std::move(*t));
    if (!out.back().parent_id) break;
    // Copies the id, because the next push_back may reallocate the vector and end the life of the
    // string it came from.
    current = *out.back().parent_id;
  }
  return out;
}

// The registry hold covers the write and the ledger hold after it only the answer, so an error
// from the second step does not mean that the wait was not written.
LinkResult<Task> add_upstream_dependency(AppState& state, const std::string& project_id, const std::string& task_id,
                                         const std::string& upstream_task) {
  const std::int64_t now = store::registry::now_millis();
  // The same write an agent's add_dependency makes: resolution, the loop across boards and the
  // second wait on one task are decided in one place.
  auto added = state.with_registry([&](store::Registry& reg) {
    return upstream::add_dependency(reg, Actor::user(), project_id, task_id, upstream_task, now);
  });
  if (!added) return std::unexpected(std::move(added).error());
  return with_project_ledger(state, project_id, [&](sqlite::Connection& conn) { return events::get_task(conn, task_id); });
}

LinkResult<Task> remove_upstream_dependency(AppState& state, const std::string& project_id, const std::string& task_id,
                                            const std::string& upstream_project, const std::string& upstream_task_id) {
  const std::int64_t now = store::registry::now_millis();
  // The write opens the ledgers it needs itself and takes no registry connection.
  auto removed = upstream::remove_dependency(Actor::user(), project_id, task_id, upstream_project, upstream_task_id, now);
  if (!removed) return std::unexpected(std::move(removed).error());
  return with_project_ledger(state, project_id, [&](sqlite::Connection& conn) { return events::get_task(conn, task_id); });
}

}  // namespace calvorine_lib::commands
