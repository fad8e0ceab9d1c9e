/*
 * Takes a requested start of a task through to a begun run, or withdraws it, and records the
 * user's answer to a start suggestion. Honoring reads the task and the replica id from the ledger,
 * plans the run and begins it, all under the task's start lock. Cancelling checks the request,
 * appends an event, announces the change and reads the task back.
 */
#include "session/start_requests.h"

#include <mutex>

#include "domain/actor.h"
#include "domain/payloads/coordination.h"
#include "replica/replica.h"
#include "session/start.h"
#include "session/with_ledger.h"
#include "store/events.h"

namespace calvorine_machine::session {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Actor;
using calvorine_core::domain::Task;
using Conn = calvorine_core::store::sqlite::Connection;

Result<std::optional<Task>> honor_start_request(SessionHost& state,
                                                const std::string& project_id, const std::string& task_id) {
  // The mutex handle is declared before its guard, so it is destroyed only after the guard has
  // unlocked. The running check comes after the lock, so a session started by another holder
  // during the wait is seen and not started twice.
  const auto lock = state.start_lock(task_id);
  std::lock_guard held(*lock);
  if (state.task_sessions().is_running(task_id)) return std::optional<Task>();
  auto task = read_task(state, project_id, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  if (!task->start_request_is_actionable(wall_millis())) return std::optional<Task>();
  auto me = replica_id(state, project_id);
  if (!me) return std::unexpected(std::move(me).error());
  if (task->claimed_elsewhere(*me) != nullptr) return std::optional<Task>();
  // start_request is dereferenced from here on, which relies on the actionable check above passing
  // only when a request is present.
  const bool plan = task->start_request->plan;
  auto circuit = plan_run(state, project_id, *task, plan, std::nullopt);
  if (!circuit) return std::unexpected(std::move(circuit).error());
  auto begun = begin_run(state, project_id, task_id, plan, std::move(*circuit), task->start_request->requested_by);
  if (!begun) return std::unexpected(std::move(begun).error());
  return std::optional<Task>(std::move(*begun));
}

Result<Task> cancel_start_request(SessionHost& state, const std::string& project_id,
                                  const std::string& task_id) {
  auto task = read_task(state, project_id, task_id);
  if (!task) return task;
  const auto& r = task->start_request;
  const auto now = wall_millis();
  // A request that is absent, honored, canceled or expired appends nothing, and the task comes
  // back as a success. With expires_at 1000, a now of 1000 returns here and 999 goes on.
  if (!r || r->honored_run_id || r->canceled || now >= r->expires_at) return task;
  auto appended = with_ledger(state, project_id, [&](Conn& c) -> Result<void> {
    auto e = events::append_event(c, task_id, Actor::user(), payload::StartRequestCanceled{r->id},
                                  wall_millis());
    if (!e) return std::unexpected(std::move(e).error());
    return {};
  });
  if (!appended) return std::unexpected(std::move(appended).error());
  state.replica()->task_updated(project_id, task_id);
  // The first copy still shows the request as open, so the caller gets a fresh read.
  return read_task(state, project_id, task_id);
}

Result<void> resolve_start_suggestion(SessionHost& state, const std::string& project_id,
                                      const std::string& task_id, const std::string& suggestion_id,
                                      const std::string& decision) {
  bool accepted = false;
  if (decision == "accept") accepted = true;
  else if (decision != "reject") return std::unexpected(StoreError::other("invalid start-suggestion decision: " + decision));
  const auto now = wall_millis();
  return with_ledger(state, project_id, [&](Conn& c) -> Result<void> {
    auto e = events::append_event(c, task_id, Actor::user(), payload::StartSuggestionResolved{suggestion_id, accepted}, now);
    if (!e) return std::unexpected(std::move(e).error());
    return {};
  });
}

}  // namespace calvorine_machine::session
