/*
 * Carries out or withdraws the session request stored on a task. honor_session_request reads the
 * request, pauses or resumes the session accordingly and returns the task as it stands afterwards.
 * cancel_session_request touches no session: it appends a cancel event and then tells the replica
 * that the task changed.
 */
#include "session/session_requests.h"

#include <mutex>

#include "domain/actor.h"
#include "domain/payloads/coordination.h"
#include "replica/replica.h"
#include "session/controls.h"
#include "session/start.h"
#include "session/with_ledger.h"
#include "store/events.h"

namespace calvorine_machine::session {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Actor;
using calvorine_core::domain::SessionRequestAction;
using calvorine_core::domain::Task;

Result<std::optional<Task>> honor_session_request(SessionHost& state,
                                                  const std::string& project_id, const std::string& task_id) {
  // The handle is declared before the guard, so it is destroyed after the guard has unlocked the
  // mutex. The task is read only once the lock is held, so the decision does not rest on a read
  // made while waiting.
  const auto lock = state.session_lock(task_id);
  std::lock_guard held(*lock);
  auto task = read_task(state, project_id, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  const auto action = task->session_request_is_actionable(wall_millis());
  // An empty optional means there was nothing to act on, which callers can tell apart from an
  // error.
  if (!action) return std::optional<Task>();
  if (*action == SessionRequestAction::Pause) {
    auto paused = pause_session_inner(state, project_id, task_id);
    if (!paused) return std::unexpected(std::move(paused).error());
  } else {
    auto resumed = resume_session_with_prompt(state, project_id, task_id, continue_opts(*task));
    if (!resumed) return std::unexpected(std::move(resumed).error());
  }
  // The earlier copy predates the pause or resume, so the task is read again.
  auto after = read_task(state, project_id, task_id);
  if (!after) return std::unexpected(std::move(after).error());
  return std::optional<Task>(std::move(*after));
}

Result<Task> cancel_session_request(SessionHost& state, const std::string& project_id,
                                    const std::string& task_id) {
  auto task = read_task(state, project_id, task_id);
  if (!task) return task;
  const auto now = wall_millis();
  const auto& r = task->session_request;
  // Nothing is appended when there is no request or it is already honored, canceled or expired;
  // the task comes back as read. The expiry moment itself is too late: with expires_at 5000, a
  // cancel at 4999 goes through and one at 5000 does not.
  if (!r || r->honored_at || r->canceled || now >= r->expires_at) return task;
  auto appended = with_ledger(state, project_id, [&](calvorine_core::store::sqlite::Connection& c) -> Result<void> {
    auto e = events::append_event(c, task_id, Actor::user(), payload::SessionRequestCanceled{r->id}, now);
    if (!e) return std::unexpected(std::move(e).error());
    return {};
  });
  if (!appended) return std::unexpected(std::move(appended).error());
  // Reached only after the append succeeded, so a failed cancel announces no change.
  state.replica()->task_updated(project_id, task_id);
  return read_task(state, project_id, task_id);
}

}  // namespace calvorine_machine::session
