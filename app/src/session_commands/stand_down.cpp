/*
 * Stops the agent on this machine when another machine has the task. stand_down_task acts on
 * request and returns the task as it is afterwards; claim_lost_here first checks that the claim
 * really is elsewhere, and also records that the task needs attention. Both stop the work before
 * they announce the change, so an error in stopping returns with nothing announced.
 */
#include "session_commands/stand_down.h"

#include "commands/common.h"
#include "domain/actor.h"
#include "domain/payloads/task_fields.h"
#include "lib/replica.h"
#include "session_commands/spans.h"
#include "session_commands/start.h"
#include "store/events.h"
#include "store/events_tasks.h"

namespace calvorine_lib::session_commands {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Actor;
using calvorine_core::domain::Task;
using calvorine_core::domain::TaskState;

namespace {

// The fallback covers a task with no claim elsewhere, which stand_down_task does not rule out
// before it needs a name for its message.
std::string holder_of(const Task& task, const std::string& me) {
  const auto* claim = task.claimed_elsewhere(me);
  return claim != nullptr ? claim->holder_phrase() : std::string("another machine");
}

void announce(App& app, const std::string& project_id, const std::string& task_id) {
  auto rep = replica::of(app);
  rep->local_change(project_id);
  rep->task_updated(project_id, task_id);
}

}  // namespace

Result<Task> stand_down_task(App& app, calvorine_lib::commands::AppState& state, const std::string& project_id,
                             const std::string& task_id) {
  auto task = read_task(state, project_id, task_id);
  if (!task) return task;
  auto me = replica_id(state, project_id);
  if (!me) return std::unexpected(std::move(me).error());
  const std::string holder = holder_of(*task, *me);
  // Only a run this machine started is cancelled through the driver. For a run started elsewhere,
  // or no run at all, the local session is paused if it is running; otherwise there is nothing to
  // stop, and the call still succeeds.
  if (task->run && task->run->is_running() && task->run->started_by == *me) {
    auto driver = require_run_driver();
    if (!driver) return std::unexpected(std::move(driver).error());
    auto canceled = (*driver)->cancel(replica::of(app), project_id, task_id, "Stood down: " + holder + " has this task.");
    if (!canceled) return std::unexpected(std::move(canceled).error());
  } else if (state.task_sessions().is_running(task_id)) {
    auto paused = pause_local_session(state, project_id, task_id);
    if (!paused) return std::unexpected(std::move(paused).error());
  }
  announce(app, project_id, task_id);
  // Read again because the copy from the start predates the cancel or pause.
  return read_task(state, project_id, task_id);
}

Result<void> claim_lost_here(App& app, calvorine_lib::commands::AppState& state, const std::string& project_id,
                             const std::string& task_id) {
  auto me = replica_id(state, project_id);
  if (!me) return std::unexpected(std::move(me).error());
  auto task = read_task(state, project_id, task_id);
  if (!task) return std::unexpected(std::move(task).error());
  // The claim came back here, or was never lost: nothing to stop.
  if (task->claimed_elsewhere(*me) == nullptr) return {};
  std::string holder = holder_of(*task, *me);
  // The holder opens the notice's first sentence, so a lowercase ASCII first letter is raised: 'm'
  // is 12 past 'a', and 12 past 'A' is 'M'. Other first characters, such as digits or non-ASCII
  // bytes, stay as they are.
  if (!holder.empty() && holder.front() >= 'a' && holder.front() <= 'z') holder.front() = static_cast<char>(holder.front() - 'a' + 'A');
  // The pause precedes the notice, so a failed pause returns before an event says the agent was
  // paused.
  if (state.task_sessions().is_running(task_id)) {
    auto paused = pause_local_session(state, project_id, task_id);
    if (!paused) return paused;
  }
  // A task already in this state gets no second event, so repeated calls do not pile up notices in
  // its history.
  if (task->state != TaskState::NeedsAttention) {
    const auto now = calvorine_lib::commands::now_millis();
    const std::string notice = holder +
                               " started this task while it was running here, so the agent here was paused. Keep yours "
                               "to take it back, or stand down and leave it to them — your branch stays either way.";
    auto noted = state.with_ledger(project_id, [&](calvorine_core::store::sqlite::Connection& c) -> Result<void> {
      auto appended = events::append_event(c, task_id, Actor::system(),
                                           payload::StateChanged{TaskState::NeedsAttention, notice}, now);
      if (!appended) return std::unexpected(std::move(appended).error());
      return {};
    });
    if (!noted) return noted;
  }
  announce(app, project_id, task_id);
  return {};
}

}  // namespace calvorine_lib::session_commands
