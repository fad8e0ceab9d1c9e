/*
 * Decides where a task goes once its agent session is over and records that in the ledger. It
 * works in two phases: first it reads the task and asks the run driver whether the session
 * produced work, then it takes the ledger and appends the outcome. The new state is fully prepared
 * before the second phase, which only confirms that the task is still in progress.
 */
#include "session/session_end.h"

#include "domain/actor.h"
#include "domain/payloads/commits_checks.h"
#include "domain/payloads/task_fields.h"
#include "session/task_reads.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "util/clock.h"

namespace calvorine_machine::session {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Actor;
using calvorine_core::domain::TaskState;

Result<void> advance_after_session(const ReplicaHandle& replica, SessionHost& host,
                                   const std::string& project_id, const std::string& task_id,
                                   const std::optional<std::string>& ai_rebase_base) {
  auto task = read_task(host, project_id, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  // A task in any other state is left alone and reported as success, before a driver is needed.
  if (task->state != TaskState::InProgress) return {};
  auto driver = calvorine_machine::circuit::runner::require_run_driver();
  if (!driver) return std::unexpected(std::move(driver).error());
  auto work = (*driver)->session_produced_work(replica, project_id, task_id);
  payload::StateChanged moved;
  // A failed check is not returned as an error. It moves the task to needs attention with the
  // error text as the reason, so the task does not stay in progress.
  if (!work) {
    moved.state = TaskState::NeedsAttention;
    moved.reason = "Calvorine could not tell whether the agent produced any changes: " + work.error().display();
  } else if (*work) {
    moved.state = TaskState::InReview;
  } else {
    moved.state = TaskState::NeedsAttention;
    moved.reason = "The agent session ended without producing any changes in the worktree.";
  }
  // work must be tested first, since it holds no value to read when the check failed.
  const bool found = work && *work;
  const auto now = wall_millis();
  return replica::with_ledger<void>(host, project_id, [&](calvorine_core::store::sqlite::Connection& c) -> Result<void> {
    // A person may have moved the task while git ran; their state stands.
    auto current = events::get_task(c, task_id);
    if (!current) return std::unexpected(std::move(current).error());
    if (current->state != TaskState::InProgress) return {};
    // A rebase is recorded only when the session left work and a base was given, and it goes in
    // ahead of the state change with the same timestamp.
    if (found && ai_rebase_base) {
      auto rebased = events::append_event(c, task_id, Actor::system(), payload::Rebased{*ai_rebase_base, true, {}, {}, {}}, now);
      if (!rebased) return std::unexpected(std::move(rebased).error());
    }
    auto appended = events::append_event(c, task_id, Actor::system(), moved, now);
    if (!appended) return std::unexpected(std::move(appended).error());
    return {};
  });
}

}  // namespace calvorine_machine::session
