// Which agent was working on a task when the application closed, as the start-up reconciliation
// reports it to the person. A plain value built from the task alone; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "domain/task.h"
#include "json/codec.h"

namespace calvorine_lib::session_commands {

struct InterruptedAgent {
  std::string task_id;
  std::int64_t number = 0;
  std::string title;
  std::optional<std::string> harness;
  calvorine_core::domain::TaskState state{};
  std::optional<std::string> parked_step;
  std::optional<std::string> circuit_name;
  std::int64_t last_active_at = 0;
  std::optional<std::string> parent_id;
  bool operator==(const InterruptedAgent&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(InterruptedAgent)

// `step_id` names the circuit step left without its agent, when a run's step was.
InterruptedAgent interrupted_agent(const calvorine_core::domain::Task& task, const std::optional<std::string>& step_id);

}  // namespace calvorine_lib::session_commands
