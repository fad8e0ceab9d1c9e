/*
 * Ends this machine's work on a task that another machine holds, at a person's request or after
 * the claim is found to be lost. Both entry points read the task and this machine's replica id,
 * stop the local work, and announce the change only after the ledger writes. Standing down may
 * cancel a whole run, while a lost claim only pauses the session and leaves the task in
 * `NeedsAttention` for a person to decide. A stop that fails returns before the announcement.
 */
#include "session/stand_down.h"

#include "agent/session/session_manager.h"
#include "domain/actor.h"
#include "domain/payloads/task_fields.h"
#include "replica/replica.h"
#include "session/spans.h"
#include "session/task_reads.h"
#include "store/events.h"
#include "store/events_tasks.h"

namespace calvorine_machine::session {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Actor;
using calvorine_core::domain::TaskState;
using calvorine_machine::circuit::runner::ReplicaHandle;

namespace {

// `me` must be this machine's replica id. With no claim held elsewhere the phrase is "another
// machine", so callers always have words for their message.
std::string holder_of(const Task& task, const std::string& me) {
  const auto* claim = task.claimed_elsewhere(me);
  return claim != nullptr ? claim->holder_phrase() : std::string("another machine");
}

void announce(const ReplicaHandle& replica, const std::string& project_id, const std::string& task_id) {
  replica->local_change(project_id);
  replica->task_updated(project_id, task_id);
}

}  // namespace

// Does not require a claim held elsewhere: local work is stopped either way. The task is read
// again at the end because the stop changes what the first copy showed.
Result<Task> stand_down_task(const ReplicaHandle& replica, SessionHost& host, const std::string& project_id,
                             const std::string& task_id) {
  auto task = read_task(host, project_id, task_id);
  if (!task) return task;
  auto me = replica_id(host, project_id);
  if (!me) return std::unexpected(std::move(me).error());
  const std::string holder = holder_of(*task, *me);
  // Only one branch runs. On machine "m1", a running run started by "m1" is canceled as a whole,
  // even with a live session; a run started by "m2" is not canceled from here, but a session live
  // on this machine is still paused.
  if (task->run && task->run->is_running() && task->run->started_by == *me) {
    auto driver = calvorine_machine::circuit::runner::require_run_driver();
    if (!driver) return std::unexpected(std::move(driver).error());
    auto canceled = (*driver)->cancel(replica, project_id, task_id, "Stood down: " + holder + " has this task.");
    if (!canceled) return std::unexpected(std::move(canceled).error());
  } else if (host.task_sessions().is_running(task_id)) {
    auto paused = pause_local_session(host, project_id, task_id);
    if (!paused) return std::unexpected(std::move(paused).error());
  }
  announce(replica, project_id, task_id);
  return read_task(host, project_id, task_id);
}

Result<void> claim_lost_here(const ReplicaHandle& replica, SessionHost& host, const std::string& project_id,
                             const std::string& task_id) {
  auto me = replica_id(host, project_id);
  if (!me) return std::unexpected(std::move(me).error());
  auto task = read_task(host, project_id, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  // The claim came back here, or was never lost: nothing to stop.
  if (task->claimed_elsewhere(*me) == nullptr) return {};
  std::string holder = holder_of(*task, *me);
  // The phrase opens a sentence, so a leading ASCII lowercase letter is raised: 'm' (109) becomes
  // 109 - 97 + 65 = 77, 'M'. Digits, capitals and other characters stay as they are.
  if (!holder.empty() && holder.front() >= 'a' && holder.front() <= 'z') holder.front() = static_cast<char>(holder.front() - 'a' + 'A');
  // The pause comes first, and a failed one returns before the notice is written.
  if (host.task_sessions().is_running(task_id)) {
    auto paused = pause_local_session(host, project_id, task_id);
    if (!paused) return paused;
  }
  // A task already in this state keeps its present reason, so a repeated call does not add another
  // notice. The state tested is the one read before the pause.
  if (task->state != TaskState::NeedsAttention) {
    const auto now = wall_millis();
    const std::string notice = holder +
                               " started this task while it was running here, so the agent here was paused. Keep yours "
                               "to take it back, or stand down and leave it to them — your branch stays either way.";
    auto noted = replica::with_ledger<void>(host, project_id, [&](calvorine_core::store::sqlite::Connection& c) -> Result<void> {
      auto appended = events::append_event(c, task_id, Actor::system(),
                                           payload::StateChanged{TaskState::NeedsAttention, notice}, now);
      if (!appended) return std::unexpected(std::move(appended).error());
      return {};
    });
    if (!noted) return noted;
  }
  announce(replica, project_id, task_id);
  return {};
}

}  // namespace calvorine_machine::session
