/*
 * Builds the start-up report's record of an interrupted agent by copying from its task, and maps
 * that record's fields to their JSON names.
 */
#include "session_commands/interrupted.h"

#include "json/record.h"

namespace calvorine_core::json {
template <>
constexpr auto record<calvorine_lib::session_commands::InterruptedAgent> = [] {
  using A = calvorine_lib::session_commands::InterruptedAgent;
  return record_def("InterruptedAgent", field("taskId", &A::task_id), field("number", &A::number),
                    field("title", &A::title), field("harness", &A::harness), field("state", &A::state),
                    field("parkedStep", &A::parked_step), field("circuitName", &A::circuit_name),
                    field("lastActiveAt", &A::last_active_at), field("parentId", &A::parent_id));
}();
}  // namespace calvorine_core::json

namespace calvorine_lib::session_commands {

CALVORINE_JSON_RECORD_IMPL(InterruptedAgent)

InterruptedAgent interrupted_agent(const calvorine_core::domain::Task& task, const std::optional<std::string>& step_id) {
  InterruptedAgent a;
  a.task_id = task.id;
  a.number = task.number;
  a.title = task.title;
  // A task without a session leaves the harness unset.
  if (task.session) a.harness = task.session->harness;
  a.state = task.state;
  // The step and circuit names are set together or not at all: without a step id, without a run,
  // or with an id the run's circuit doesn't know, both stay unset.
  if (step_id && task.run) {
    if (const auto* step = task.run->circuit.step(*step_id)) {
      a.parked_step = step->name;
      a.circuit_name = task.run->circuit_name;
    }
  }
  a.last_active_at = task.updated_at;
  a.parent_id = task.parent_id;
  return a;
}

}  // namespace calvorine_lib::session_commands
