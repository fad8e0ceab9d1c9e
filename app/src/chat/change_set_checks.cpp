/*
 * Answers two questions about an approved change set before it is committed: whether a task it
 * would finish still has work running, and which branch names must be pinned before titles change.
 * Neither check writes anything; the first gives a refusal ready to show to the user, the second a
 * list the caller writes later under its own ledger lock. `finishes` is the filter by which the
 * caller decides which state changes are to be checked.
 */
#include "chat/change_set_checks.h"

#include "tasks/branch.h"
#include "refusal_texts/texts.h"

namespace calvorine_lib::chat {

using calvorine_core::domain::Task;
using calvorine_core::domain::TaskState;
using calvorine_core::store::StoreError;

namespace {

// The work that still runs on the task, in the order it is looked for; none when nothing runs.
std::optional<std::string_view> work_in_flight(commands::AppState& state, const Task& task) {
  // The order decides which text the user sees: a task with both a running circuit and a live
  // session is reported as circuit work.
  if (task.run && task.run->is_running()) return commands::texts::kCircuitWorking;
  if (state.task_sessions().is_running(task.id)) return commands::texts::kSessionRunning;
  if (task.session && task.session->running) return commands::texts::kSessionRunning;
  return std::nullopt;
}

// Callers are expected to pass only states that `finishes` accepts, which leaves Done for the
// default branch.
std::string_view doing(TaskState state) {
  switch (state) {
    case TaskState::OnHold: return commands::texts::kPuttingOnHold;
    case TaskState::Canceled: return commands::texts::kCanceling;
    default: return commands::texts::kMarkingDone;
  }
}

}  // namespace

bool finishes(TaskState state) {
  return state == TaskState::OnHold || state == TaskState::Done || state == TaskState::Canceled;
}

std::expected<void, StoreError> check_finishes(commands::AppState& state, const std::string& project_key,
                                               const std::vector<Finish>& list) {
  for (const Finish& f : list) {
    // Stops at the first busy task in staging order, so with two busy tasks the second is named
    // only on the next approval.
    const auto work = work_in_flight(state, f.task);
    if (!work) continue;
    const std::string inner = std::string(*work) + " \u2014 " + std::string(doing(f.state)) +
                              " would leave that work going behind it";
    return std::unexpected(StoreError::other("These changes can't be applied yet: " + project_key + "-" +
                                             std::to_string(f.task.number) + " \u2014 " + inner +
                                             ". Stop that work, then approve them again."));
  }
  return {};
}

std::vector<Pin> pins_before_renames(const calvorine_lib::store::registry::Project& project,
                                     const std::vector<Rename>& renames) {
  std::vector<Pin> pins;
  for (const Rename& r : renames) {
    // An empty result means there is nothing to pin. The old title travels with the pin so that
    // the later write can tell whether the task was renamed in the meantime.
    auto branch = commands::branch_to_pin(project, r.task, r.title);
    if (branch) pins.push_back(Pin{r.task.id, r.task.title, std::move(*branch)});
  }
  return pins;
}

}  // namespace calvorine_lib::chat
