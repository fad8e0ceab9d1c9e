/*
 * Works out what splitting a plan would offer and stores a person's rewrite of the plan. The
 * offers come from one ledger read and a scan, without the session lock. The rewrite runs under
 * that lock in a fixed order: read the task, build the event payload from it, append it, read the
 * task again, tell the replica. An error at any step returns early, so the replica hears only of
 * appended edits.
 */
#include "session/plans.h"

#include <mutex>

#include "domain/actor.h"
#include "domain/event.h"
#include "domain/payloads/plans_reviews.h"
#include "json/record.h"
#include "plan/plan_decisions.h"
#include "replica/replica.h"
#include "session/start.h"
#include "session/with_ledger.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "util/text.h"

namespace calvorine_core::json {
template <>
constexpr auto record<calvorine_machine::session::SplitOffers> = [] {
  using S = calvorine_machine::session::SplitOffers;
  return record_def("SplitOffers", field("firstReadySubtask", &S::first_ready_subtask),
                    field("subtaskCount", &S::subtask_count),
                    field("workSubtasksCircuitId", &S::work_subtasks_circuit_id));
}();
}  // namespace calvorine_core::json

namespace calvorine_machine::session {

CALVORINE_JSON_RECORD_IMPL(SplitOffers)

namespace domain = calvorine_core::domain;
namespace events = calvorine_core::store::events;
using domain::Task;
using Conn = calvorine_core::store::sqlite::Connection;

namespace {

// A run that has ended does not count against the task; one blocker or a running run does.
bool ready(const Task& t) {
  if (t.state != domain::TaskState::Backlog && t.state != domain::TaskState::Todo) return false;
  if (!t.blocked_by.empty()) return false;
  return !t.run || !t.run->is_running();
}

}  // namespace

Result<SplitOffers> plan_split_offers(SessionHost& state, const std::string& project_id,
                                      const std::string& task_id) {
  auto subs = with_ledger(state, project_id, [&](Conn& c) { return events::list_subtasks(c, task_id); });
  if (!subs) return std::unexpected(std::move(subs).error());
  SplitOffers offers;
  // Counts the sub-tasks that are not ready too, so the count can be above zero while no first one
  // is set.
  offers.subtask_count = subs->size();
  for (auto& t : *subs) {
    if (!ready(t)) continue;
    // Independent of list order: ready numbers 7, 3, 5 set 7, then 3, and 5 leaves it.
    if (!offers.first_ready_subtask || t.number < offers.first_ready_subtask->number) offers.first_ready_subtask = t;
  }
  return offers;
}

Result<Task> revise_plan(SessionHost& state, const std::string& project_id,
                         const std::string& task_id, const std::string& revision_id, const std::string& text) {
  const auto lock = state.session_lock(task_id);
  std::lock_guard held(*lock);
  auto task = read_task(state, project_id, task_id);
  if (!task) return task;
  auto proposed = calvorine_core::plan::plan_edit(*task, revision_id, text);
  if (!proposed) return std::unexpected(std::move(proposed).error());
  // Comes after the edit check, so an edit that fails there reports that error even while the
  // agent runs.
  if (state.task_sessions().is_running(task_id)) {
    return std::unexpected(
        StoreError::other("the agent is still working on this plan \u2014 edit it once its turn has ended"));
  }
  auto appended = with_ledger(state, project_id, [&](Conn& c) -> Result<void> {
    auto e = events::append_event(c, task_id, domain::Actor::user(), std::move(*proposed),
                                  wall_millis());
    if (!e) return std::unexpected(std::move(e).error());
    return {};
  });
  if (!appended) return std::unexpected(std::move(appended).error());
  // `task` was read before the append and lacks the new event.
  auto after = read_task(state, project_id, task_id);
  if (!after) return after;
  auto replica = state.replica();
  replica->local_change(project_id);
  replica->task_updated(project_id, task_id);
  return after;
}

}  // namespace calvorine_machine::session
