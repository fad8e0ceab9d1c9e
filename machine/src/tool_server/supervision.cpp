/*
 * Works out whether something other than a person starts a task, from the task, its parents and
 * their runs. The scheduling check first asks a climb through the parents whether the initiative's
 * driver reaches the task, then falls back to the direct parent's run. Nothing is kept between
 * calls, so an answer holds only for the rows just read.
 */
#include "tool_server/supervision.h"

#include "domain/project_config.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/initiatives.h"

namespace calvorine_machine::mcp::supervision {

namespace events = calvorine_core::store::events;
using calvorine_core::domain::TaskState;

namespace {

// Bounds the climb, so parent links that form a loop still end, with the answer no. The starting
// task counts: at most 15 ancestors are looked at.
constexpr int kMostTasksWalked = 16;

std::string initiative_of(const Task& task) {
  if (!task.initiative) return {};
  return calvorine_core::domain::initiative_key(*task.initiative);
}

}  // namespace

bool is_initiative_top(Connection& conn, const Task& task) {
  const std::string key = initiative_of(task);
  if (key.empty()) return false;
  if (!task.parent_id) return true;
  auto parent = events::get_task(conn, *task.parent_id);
  if (!parent) return true;
  return initiative_of(*parent) != key;
}

bool hands_over_subtasks(const Task& task) {
  if (task.state == TaskState::Backlog || task.state == TaskState::Todo) return false;
  if (!task.run || !task.run->is_running()) return true;
  // Tested before the decisions: a run that is working its sub-tasks keeps them even while a
  // decision is pending.
  if (task.run->running_step_of_kind("run_subtasks") != nullptr) return false;
  return !task.run->pending_decisions().empty();
}

bool started_by_initiative_driver(Connection& conn, const Task& task) {
  Task current = task;
  for (int looked = 0; looked < kMostTasksWalked; ++looked) {
    const bool top = is_initiative_top(conn, current);
    if (top || !current.parent_id) return top;
    auto parent = events::get_task(conn, *current.parent_id);
    if (!parent || !hands_over_subtasks(*parent)) return false;
    current = std::move(*parent);
  }
  return false;
}

bool scheduled_by_a_supervisor(Connection& conn, const Task& task) {
  if (task.initiative && started_by_initiative_driver(conn, task)) {
    auto initiative = calvorine_core::store::initiatives::get_initiative(conn, *task.initiative);
    // The outer test covers a failed read, the inner one an initiative that is not there; both
    // fall through to the parent's run.
    if (initiative && *initiative) {
      const auto& i = **initiative;
      if (i.state == calvorine_core::domain::InitiativeState::Active && i.steward && i.driver && !i.parked) return true;
    }
  }
  if (!task.parent_id) return false;
  auto parent = events::get_task(conn, *task.parent_id);
  if (!parent || !parent->run || !parent->run->is_running()) return false;
  return parent->run->running_step_of_kind("run_subtasks") != nullptr;
}

}  // namespace calvorine_machine::mcp::supervision
